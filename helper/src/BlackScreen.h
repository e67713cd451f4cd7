// The black full-screen window that covers the screen while the saver is active at a minimum
// luminosity of zero: a top-most tool window of the thread that creates it. The monitor's thread
// drives it by posted messages, so that its procedure always runs on that thread: WM_USER+1 hides
// the cursor and shows the window, WM_USER+2 shows the cursor and hides the window.
#pragma once

#include <string>

#include "ce/window.h"

class BlackScreen {
 public:
  static constexpr ce::UINT kShowMessage = ce::WM_USER + 1;
  static constexpr ce::UINT kHideMessage = ce::WM_USER + 2;

  // Registers the window class once in the process; later calls keep the first registration.
  // BlackScreenException "Cannot register class".
  static void RegisterWindowClass(ce::HINSTANCE instance, const std::wstring& className);

  BlackScreen() = default;
  ~BlackScreen() { Close(); }
  BlackScreen(const BlackScreen&) = delete;
  BlackScreen& operator=(const BlackScreen&) = delete;

  // Hidden, at 0,0 with the screen's size; BlackScreenException "Cannot create black screen window".
  void CreateBlackWindow();
  void Show();
  void Hide();
  // Hides the window and destroys it: at once on its own thread, else through its messages.
  void Close();
  ce::HWND Window() const { return window_; }

 private:
  static ce::LRESULT WindowProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam);

  ce::HWND window_ = nullptr;
};
