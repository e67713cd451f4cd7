// The main window: one modal dialog holding the menu, backup, restore and details pages, a status
// line and the operation state that decides whether the window may be closed.
#pragma once

#include <memory>
#include <string>

#include "BackupDlg.h"
#include "CommandLine.h"
#include "RestoreDlg.h"
#include "WindowTimer.h"
#include "ce/ce.h"

class CMainDlg;

class CMenuDlg : public ce::Dialog {
 public:
  explicit CMenuDlg(CMainDlg& main);
  void EnableButtons(bool enable);

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  CMainDlg& main_;
};

class CMainDlg : public ce::Dialog {
 public:
  enum Page { kMenuPage = 0, kBackupPage = 1, kRestorePage = 2, kDetailsPage = 3 };
  enum State { kIdle = 0, kRestoreRunning = 1, kBackupRunning = 2 };

  // modulePath: where this program runs from (the module file name unless a test says otherwise).
  explicit CMainDlg(const CommandLine& commandLine, std::wstring modulePath = L"");
  ~CMainDlg() override;

  void ShowPage(int page);
  int CurrentPage() const { return currentPage_; }
  void SetStatus(const std::wstring& text);
  void StartStatusAnimation(const std::wstring& text);
  std::wstring StatusText() const;
  void SetBackupRunning() { state_ = kBackupRunning; }
  void SetRestoreRunning() { state_ = kRestoreRunning; }
  void SetIdle() { state_ = kIdle; }
  int OperationState() const { return state_; }
  void EnableMenu(bool enable = true) { menu_.EnableButtons(enable); }

  CMenuDlg& Menu() { return menu_; }
  CBackupDlg& BackupPage() { return backup_; }
  CRestoreDlg& RestorePage() { return restore_; }
  CRestoreInfoDlg& DetailsPage() { return details_; }

  // The mouse messages of every page come here, so the window can be dragged from anywhere.
  void OnMouse(ce::UINT message);

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  void OnInitDialog();
  void TakeStartupDecisions();
  void OnCancel();

  CommandLine commandLine_;
  std::wstring modulePath_;
  CMenuDlg menu_;
  CBackupDlg backup_;
  CRestoreDlg restore_;
  CRestoreInfoDlg details_;
  int currentPage_ = kMenuPage;
  int state_ = kIdle;
  bool dragging_ = false;
  ce::POINT dragOffset_{0, 0};
  std::unique_ptr<AnimatedText> status_;
  ce::HICON bigIcon_ = nullptr;
  ce::HICON smallIcon_ = nullptr;
};

// "major.minor.bbb[.revision]" of the file's version resource, "<unknown>" without one.
std::wstring GetFileVersionText(const std::wstring& path);

// Hands mouse messages of a page or an inner dialog on to a window (its parent).
bool ForwardMouse(ce::HWND target, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam);
