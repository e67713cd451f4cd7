// The menu page: create or restore a clone, back up or restore features, and the manager's version.
#pragma once

#include "BackupDlg.h"
#include "Page.h"
#include "PageHost.h"
#include "RestoreDlg.h"

class CMenuDlg : public CPage {
 public:
  CMenuDlg(PageHost& host, CBackupDlg& backup, CRestoreDlg& restore);
  // The four buttons together.
  void EnableButtons(bool enable);
  // Back on the menu, the focus goes to the button that opened the page left, where the keys were.
  void FocusOpener();

 protected:
  bool OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  CBackupDlg& backup_;
  CRestoreDlg& restore_;
  int opener_ = 0;  // the menu button pressed last
};
