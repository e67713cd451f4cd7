// Window calls the dialogs need beyond the window core: positions and centring, the z-order of
// top-level windows, the active window, keyboard focus, mouse capture, icons, and the observers
// through which the front ends hear of every change.
#include <algorithm>
#include <mutex>

#include "ce/sync.h"
#include "dialog/dialog_core.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// Shared state for every window call here, guarded by mutex; the last entry of zOrder is the
// topmost window.
struct Extras {
  std::mutex mutex;
  std::vector<HWND> zOrder;  // top-level windows, bottom first
  HWND active = nullptr;
  HWND focus = nullptr;
  HWND capture = nullptr;
  POINT cursor{0, 0};
};

// Created on first use and never destroyed.
Extras& X() {
  static auto* state = new Extras;
  return *state;
}

// An icon handle is this base ORed with the resource id in the low 16 bits: id 5 gives 0x7E000005;
// a named, non-integer resource gets id 0.
constexpr std::uintptr_t kIconBase = 0x7E000000;

// Clears every reference to a destroyed window, so z-order, active, focus and capture never hand
// back its handle.
void Forget(HWND hwnd) {
  std::lock_guard lock(X().mutex);
  std::erase(X().zOrder, hwnd);
  if (X().active == hwnd) X().active = nullptr;
  if (X().focus == hwnd) X().focus = nullptr;
  if (X().capture == hwnd) X().capture = nullptr;
}

}  // namespace

void InstallDialogObservers() {
  WindowObserver observer;
  observer.created = [](HWND hwnd) {
    auto w = FindLocalWindow(hwnd);
    // Only top-level windows join the z-order, and a new one goes on top.
    if (w && w->TopLevel()) {
      std::lock_guard lock(X().mutex);
      X().zOrder.push_back(hwnd);
    }
    CurrentFrontEnd().Changed(hwnd);
  };
  observer.destroyed = [](HWND hwnd) {
    Forget(hwnd);
    CurrentFrontEnd().Changed(hwnd);
  };
  observer.changed = [](HWND hwnd) { CurrentFrontEnd().Changed(hwnd); };
  SetWindowObserver(std::move(observer));
  InstallTouchSink();
}

void InstallTouchSink() {
  // A touch on the panel reaches the thread that runs the dialogs as a thread message, which the
  // modal loop turns into a click.
  DWORD uiThread = GetCurrentThreadId();
  UINT touch = RegisterWindowMessageW(L"PanelTouch");
  SetTouchSink([uiThread, touch](int x, int y) {
    // The panel coordinates travel in wParam and lParam of the registered message.
    PostThreadMessageW(uiThread, touch, static_cast<WPARAM>(x), static_cast<LPARAM>(y));
  });
}

void SetCursorPosition(int x, int y) {
  std::lock_guard lock(X().mutex);
  X().cursor = POINT{x, y};
}

// Adds each ancestor's window origin to the window's own rect: a child at (10,5) in a parent at
// (100,50) gives (110,55). The walk stops at a window with no parent, or after 64 levels.
RECT ScreenRect(HWND hwnd) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return r;
  int dx = 0, dy = 0;
  for (int depth = 0; depth < 64; ++depth) {
    auto w = FindLocalWindow(hwnd);
    if (!w || !w->parent) break;
    hwnd = w->parent;
    RECT p{};
    GetWindowRect(hwnd, &p);
    dx += p.left;
    dy += p.top;
  }
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

std::vector<HWND> TopLevelZOrder() {
  std::lock_guard lock(X().mutex);
  return X().zOrder;
}

void BringToTop(HWND hwnd) {
  {
    std::lock_guard lock(X().mutex);
    auto it = std::find(X().zOrder.begin(), X().zOrder.end(), hwnd);
    // A window not in the z-order, such as a child, is ignored and no change is notified.
    if (it == X().zOrder.end()) return;
    X().zOrder.erase(it);
    X().zOrder.push_back(hwnd);
  }
  // Notified after the lock is released, since observers call back into the front end.
  NotifyWindowChanged(hwnd);
}

}  // namespace detail

using namespace detail;

BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (flags & SWP_NOMOVE) {
    x = r.left;
    y = r.top;
  }
  if (flags & SWP_NOSIZE) {
    cx = r.right - r.left;
    cy = r.bottom - r.top;
  }
  // The window is moved only when a move or a size was asked for.
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) MoveWindow(hwnd, x, y, cx, cy, !(flags & SWP_NOREDRAW));
  if (flags & SWP_SHOWWINDOW) ShowWindow(hwnd, SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(hwnd, SW_HIDE);
  auto w = FindLocalWindow(hwnd);
  bool topLevel = w && w->TopLevel();
  // Windows are only ever raised; HWND_BOTTOM and HWND_NOTOPMOST leave the order as it is.
  if (topLevel && !(flags & SWP_NOZORDER) && insertAfter != HWND_BOTTOM && insertAfter != HWND_NOTOPMOST)
    BringToTop(hwnd);
  if (topLevel && !(flags & SWP_NOACTIVATE)) SetActiveWindow(hwnd);
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  RECT r = ScreenRect(hwnd);
  point->x += r.left;
  point->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
  if (!point || !IsWindow(hwnd)) return FALSE;
  RECT r = ScreenRect(hwnd);
  point->x -= r.left;
  point->y -= r.top;
  return TRUE;
}

BOOL CenterWindow(HWND hwnd, HWND over) {
  auto w = FindLocalWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  RECT r{};
  GetWindowRect(hwnd, &r);
  int width = r.right - r.left, height = r.bottom - r.top;
  RECT area{};
  if (w->parent) {
    GetClientRect(w->parent, &area);  // a child centres in its parent's client area
  } else {
    if (!over) over = w->owner;
    if (over && IsWindow(over) && IsWindowVisible(over)) {
      area = ScreenRect(over);
    } else {
      area = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    }
  }
  // Centres within the chosen area; the clamp below then keeps a top-level window on screen, for
  // example x = min(x, 320 - 200) on a 320-wide screen, and 0 when the window is wider than the
  // screen.
  int x = area.left + (area.right - area.left - width) / 2;
  int y = area.top + (area.bottom - area.top - height) / 2;
  if (!w->parent) {
    // Kept on the screen where it fits.
    x = std::max(0, std::min(x, GetSystemMetrics(SM_CXSCREEN) - width));
    y = std::max(0, std::min(y, GetSystemMetrics(SM_CYSCREEN) - height));
  }
  return MoveWindow(hwnd, x, y, width, height, TRUE);
}

HWND GetActiveWindow() {
  // The innermost modal session whose window is still alive is active, ahead of any recorded
  // window.
  for (auto it = ModalStack().rbegin(); it != ModalStack().rend(); ++it)
    if ((*it)->hwnd && IsWindow((*it)->hwnd)) return (*it)->hwnd;
  std::lock_guard lock(X().mutex);
  if (X().active) return X().active;
  // Without a recorded active window, the topmost visible top-level window counts.
  for (auto it = X().zOrder.rbegin(); it != X().zOrder.rend(); ++it)
    if (IsWindowVisible(*it)) return *it;
  return nullptr;
}

HWND SetActiveWindow(HWND hwnd) {
  HWND previous;
  {
    std::lock_guard lock(X().mutex);
    previous = X().active;
    X().active = hwnd;
  }
  if (hwnd) BringToTop(hwnd);
  return previous;
}

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  SetActiveWindow(hwnd);
  return TRUE;
}

HWND GetFocus() {
  std::lock_guard lock(X().mutex);
  return X().focus;
}

HWND SetFocus(HWND hwnd) {
  if (hwnd && !FindLocalWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HWND previous;
  {
    std::lock_guard lock(X().mutex);
    previous = X().focus;
    // Setting the same focus again sends no messages.
    if (previous == hwnd) return previous;
    X().focus = hwnd;
  }
  // WM_KILLFOCUS goes to the old window before WM_SETFOCUS goes to the new one, both sent after
  // the lock is released.
  if (previous && IsWindow(previous)) SendMessageW(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd) SendMessageW(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
  return previous;
}

HWND SetCapture(HWND hwnd) {
  // Capture is only recorded; no messages are sent.
  std::lock_guard lock(X().mutex);
  HWND previous = X().capture;
  X().capture = hwnd;
  return previous;
}

BOOL ReleaseCapture() {
  std::lock_guard lock(X().mutex);
  X().capture = nullptr;
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard lock(X().mutex);
  return X().capture;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  std::lock_guard lock(X().mutex);
  *point = X().cursor;
  return TRUE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) {
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::uintptr_t id = IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : 0;
  return reinterpret_cast<HICON>(kIconBase | id);
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int, int, UINT) {
  if (type != IMAGE_ICON) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<HANDLE>(LoadIconW(instance, name));
}

// TRUE only for handles made by LoadIconW; nothing is freed.
BOOL DestroyIcon(HICON icon) { return (reinterpret_cast<std::uintptr_t>(icon) & ~std::uintptr_t{0xFFFF}) == kIconBase; }

int IconResourceId(HICON icon) {
  auto v = reinterpret_cast<std::uintptr_t>(icon);
  return (v & ~std::uintptr_t{0xFFFF}) == kIconBase ? static_cast<int>(v & 0xFFFF) : 0;
}

}  // namespace ce
