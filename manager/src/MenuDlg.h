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

 protected:
  bool OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  CBackupDlg& backup_;
  CRestoreDlg& restore_;
};
