// The main window: one modal dialog holding the menu, backup, restore and details pages, a status
// line and the operation state that decides whether the window may be closed.
#pragma once

#include <memory>
#include <string>

#include "BackupDlg.h"
#include "CommandLine.h"
#include "MenuDlg.h"
#include "PageHost.h"
#include "RestoreDlg.h"
#include "RestoreInfoDlg.h"
#include "WindowTimer.h"
#include "ce/ce.h"

class CMainDlg : public ce::Dialog, public PageHost {
 public:
  // modulePath: where this program runs from (the module file name unless a test says otherwise).
  explicit CMainDlg(const CommandLine& commandLine, std::wstring modulePath = L"");
  ~CMainDlg() override;

  // PageHost
  void ShowPage(int page) override;
  void SetStatus(const std::wstring& text) override;
  void StartStatusAnimation(const std::wstring& text) override;
  void EnableMenu(bool enable) override { menu_.EnableButtons(enable); }
  void SetBackupRunning() override { state_ = kBackupRunning; }
  void SetRestoreRunning() override { state_ = kRestoreRunning; }
  void SetIdle() override { state_ = kIdle; }
  void ShowDetails(const std::wstring& text) override;
  void ForwardMouse(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) override;

  int CurrentPage() const { return currentPage_; }
  std::wstring StatusText() const;
  int OperationState() const { return state_; }

  CMenuDlg& Menu() { return menu_; }
  CBackupDlg& BackupPage() { return backup_; }
  CRestoreDlg& RestorePage() { return restore_; }
  CRestoreInfoDlg& DetailsPage() { return details_; }

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  void OnInitDialog();
  void TakeStartupDecisions();
  bool InstallFromExternalDisk();
  void OnCancel();
  // Drags the window: the mouse messages of every page come here.
  void OnMouse(ce::UINT message);

  CommandLine commandLine_;
  std::wstring modulePath_;
  CBackupDlg backup_;
  CRestoreDlg restore_;
  CRestoreInfoDlg details_;
  CMenuDlg menu_;
  int currentPage_ = kMenuPage;
  int state_ = kIdle;
  bool dragging_ = false;
  ce::POINT dragOffset_{0, 0};
  std::unique_ptr<AnimatedText> status_;
  ce::HICON bigIcon_ = nullptr;
  ce::HICON smallIcon_ = nullptr;
};
