// The restore page and the restore details page. Restoring is not part of this program yet: the
// pages exist so the main window has its four pages, and the menu's restore buttons say so.
#pragma once

#include <string>

#include "ce/ce.h"

class CMainDlg;

class CRestoreDlg : public ce::Dialog {
 public:
  explicit CRestoreDlg(CMainDlg& main);
  // True when a file was chosen and loading started.
  bool RestoreFeatures();
  bool RestoreClone();
  bool OpenRepository(const std::wstring& path);

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  bool NotAvailable();
  CMainDlg& main_;
};

class CRestoreInfoDlg : public ce::Dialog {
 public:
  explicit CRestoreInfoDlg(CMainDlg& main);

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  CMainDlg& main_;
};
