// What the pages of the main window use of it: the page shown, the status line, the menu buttons,
// the operation state that decides whether the window may close, the details page, and the mouse
// messages that let the technician drag the window from any page. The main window implements it;
// the pages know only this, so they never include the main window.
#pragma once

#include <string>

#include "ce/ce.h"

class PageHost {
 public:
  enum Page { kMenuPage = 0, kBackupPage = 1, kRestorePage = 2, kDetailsPage = 3 };
  enum State { kIdle = 0, kRestoreRunning = 1, kBackupRunning = 2 };

  virtual void ShowPage(int page) = 0;
  // Stops the status animation when it runs, then shows the text.
  virtual void SetStatus(const std::wstring& text) = 0;
  // The text with one more full stop each second.
  virtual void StartStatusAnimation(const std::wstring& text) = 0;
  // The four menu buttons together.
  virtual void EnableMenu(bool enable) = 0;
  virtual void SetBackupRunning() = 0;
  virtual void SetRestoreRunning() = 0;
  virtual void SetIdle() = 0;
  // The details page with the text, shown.
  virtual void ShowDetails(const std::wstring& text) = 0;
  // A left button or mouse move message of a page, unchanged.
  virtual void ForwardMouse(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) = 0;

 protected:
  ~PageHost() = default;
};
