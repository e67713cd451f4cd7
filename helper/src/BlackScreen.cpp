#include "BlackScreen.h"

#include <mutex>

#include "ScreenSaverException.h"
#include "ce/sync.h"

namespace {

std::mutex gClassMutex;
bool gRegistered = false;
ce::HINSTANCE gInstance = nullptr;
std::wstring gClassName;

}  // namespace

void BlackScreen::RegisterWindowClass(ce::HINSTANCE instance, const std::wstring& className) {
  std::lock_guard lock(gClassMutex);
  if (gRegistered) return;
  ce::WNDCLASSW wc{};
  wc.lpfnWndProc = &BlackScreen::WindowProc;
  wc.hInstance = instance;
  wc.hbrBackground = reinterpret_cast<ce::HBRUSH>(ce::GetStockObject(ce::BLACK_BRUSH));
  wc.lpszClassName = className.c_str();
  if (ce::RegisterClassW(&wc) == 0) throw BlackScreenException(L"Cannot register class");
  gRegistered = true;
  gInstance = instance;
  gClassName = className;
}

void BlackScreen::CreateBlackWindow() {
  std::wstring className;
  ce::HINSTANCE instance = nullptr;
  {
    std::lock_guard lock(gClassMutex);
    className = gClassName;
    instance = gInstance;
  }
  window_ = ce::CreateWindowExW(ce::WS_EX_TOPMOST | ce::WS_EX_TOOLWINDOW, className.c_str(), nullptr, ce::WS_POPUP, 0, 0,
                                ce::GetSystemMetrics(ce::SM_CXSCREEN), ce::GetSystemMetrics(ce::SM_CYSCREEN), nullptr,
                                nullptr, instance, nullptr);
  if (window_ == nullptr) throw BlackScreenException(L"Cannot create black screen window");
  ce::UpdateWindow(window_);
}

void BlackScreen::Show() {
  if (window_) ce::PostMessageW(window_, kShowMessage, 0, 0);
}

void BlackScreen::Hide() {
  if (window_) ce::PostMessageW(window_, kHideMessage, 0, 0);
}

void BlackScreen::Close() {
  if (window_ == nullptr) return;
  // After the helper's message loop has ended nothing would take posted messages any more: on its
  // own thread the window goes at once, and the cursor comes back with it.
  if (ce::GetWindowThreadProcessId(window_, nullptr) == ce::GetCurrentThreadId()) {
    ce::SendMessageW(window_, kHideMessage, 0, 0);
    ce::DestroyWindow(window_);
  } else {
    ce::PostMessageW(window_, kHideMessage, 0, 0);
    ce::PostMessageW(window_, ce::WM_CLOSE, 0, 0);
  }
  window_ = nullptr;
}

ce::LRESULT BlackScreen::WindowProc(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  // The cursor's display count changes only with the window's visibility, so a hide without a show
  // (the close of a window never shown) does not leave the count one too high.
  switch (message) {
    case kShowMessage:
      if (!ce::IsWindowVisible(window)) {
        ce::ShowCursor(ce::FALSE);
        ce::ShowWindow(window, ce::SW_SHOW);
      }
      return 0;
    case kHideMessage:
      if (ce::IsWindowVisible(window)) {
        ce::ShowCursor(ce::TRUE);
        ce::ShowWindow(window, ce::SW_HIDE);
      }
      return 0;
    default:
      return ce::DefWindowProcW(window, message, wParam, lParam);
  }
}
