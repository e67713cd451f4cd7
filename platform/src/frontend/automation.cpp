// Acting on the dialogs as the technician would: finding a control, clicking it, ticking a box,
// moving a scroll bar, answering a box, and turning mouse input at screen points into clicks or
// mouse messages. Shared by every front end and by the drivers.
#include <algorithm>

#include "ce/sync.h"
#include "dialog/dialog_core.h"
#include "window/window_core.h"

namespace ce::detail {
namespace {

HWND gPressed = nullptr;  // a button pressed and not yet released (UI thread)
bool gButtonDown = false;

DWORD AutomationStyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

bool Inside(const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Group boxes and statics without SS_NOTIFY let the mouse through to what lies under them.
bool Transparent(HWND hwnd) {
  switch (KindOf(hwnd)) {
    case ControlKind::Static:
      return !(AutomationStyleOf(hwnd) & SS_NOTIFY);
    case ControlKind::Button:
      return (AutomationStyleOf(hwnd) & BS_TYPEMASK) == BS_GROUPBOX;
    default:
      return false;
  }
}

std::vector<HWND> Children(HWND hwnd) {
  std::vector<HWND> out;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) out.push_back(c);
  return out;
}

HWND Search(HWND root, int id, bool shownOnly) {
  for (HWND c : Children(root)) {
    if (shownOnly && !IsWindowVisible(c)) continue;
    if (GetDlgCtrlID(c) == id && KindOf(c) != ControlKind::Dialog) return c;
    if (HWND found = Search(c, id, shownOnly)) return found;
  }
  return nullptr;
}

bool IsButton(HWND hwnd) {
  return KindOf(hwnd) == ControlKind::Button && (AutomationStyleOf(hwnd) & BS_TYPEMASK) != BS_GROUPBOX;
}

std::string IdText(HWND hwnd) { return std::to_string(GetDlgCtrlID(hwnd)); }

// A press on a scroll bar (or an edit's own bar) at a screen point: the arrows step, the track
// moves the thumb there.
void ScrollAtPoint(HWND hwnd, int y) {
  RECT r = ScreenRect(hwnd);
  int rows = std::max(1, static_cast<int>((r.bottom - r.top) / kCellHeight));
  int row = (y - r.top) / kCellHeight;
  bool edit = KindOf(hwnd) == ControlKind::Edit;
  // A line step of a scroll bar control moves what the program scrolls by its own unit; an arrow
  // press repeats it for one cell, as holding the arrow would.
  int times = edit ? 1 : kCellHeight;
  std::string why;
  if (row <= 0) {
    ScrollBy(hwnd, SB_LINEUP, times, why);
  } else if (row >= rows - 1) {
    ScrollBy(hwnd, SB_LINEDOWN, times, why);
  } else {
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, SB_CTL, &si)) return;
    int top = si.nMax - std::max(static_cast<int>(si.nPage) - 1, 0);
    int track = std::max(1, rows - 3);
    int pos = si.nMin + (row - 1) * std::max(0, top - si.nMin) / track;
    ScrollTo(hwnd, pos, why);
  }
}

}  // namespace

void FrontEnd::Touch(int x, int y) {
  MouseDown(x, y);
  MouseUp(x, y);
}

HWND ActiveRoot() {
  auto* s = InnermostModal();
  if (s && s->kind == ModalKind::FileDialog) return nullptr;  // no window of ours takes input then
  if (s && s->hwnd && IsWindow(s->hwnd)) return s->hwnd;
  return GetActiveWindow();
}

bool ShownDeep(HWND hwnd) {
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    if (!IsWindowVisible(hwnd)) return false;
    auto w = FindLocalWindow(hwnd);
    if (!w || !w->parent) return true;
    hwnd = w->parent;
  }
  return false;
}

bool EnabledDeep(HWND hwnd) {
  for (int depth = 0; hwnd && depth < 64; ++depth) {
    if (!IsWindowEnabled(hwnd)) return false;
    auto w = FindLocalWindow(hwnd);
    if (!w || !w->parent) return true;
    hwnd = w->parent;
  }
  return false;
}

HWND FindControl(HWND root, int id, bool allowHidden) {
  if (!root) return nullptr;
  if (HWND shown = Search(root, id, true)) return shown;
  return allowHidden ? Search(root, id, false) : nullptr;
}

namespace {
// A control the technician could reach: shown and enabled, its parents included.
bool Usable(HWND control, std::string& why) {
  if (!ShownDeep(control)) {
    why = "control " + IdText(control) + " is hidden";
    return false;
  }
  if (!EnabledDeep(control)) {
    why = "control " + IdText(control) + " is disabled";
    return false;
  }
  return true;
}
}  // namespace

bool ClickControl(HWND control, std::string& why) {
  if (!control || !IsWindow(control)) {
    why = "no such control";
    return false;
  }
  if (!IsButton(control)) {
    why = "control " + IdText(control) + " is not a button";
    return false;
  }
  if (!Usable(control, why)) return false;
  if (AutomationStyleOf(control) & WS_TABSTOP) SetFocus(control);
  SendMessageW(control, BM_CLICK, 0, 0);
  return true;
}

bool SetCheckState(HWND control, UINT state, std::string& why) {
  if (!control || !IsWindow(control)) {
    why = "no such control";
    return false;
  }
  DWORD type = AutomationStyleOf(control) & BS_TYPEMASK;
  bool box = KindOf(control) == ControlKind::Button &&
             (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE);
  if (!box) {
    why = "control " + IdText(control) + " is not a check box";
    return false;
  }
  if (state == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) {
    why = "check box " + IdText(control) + " has no mixed state";
    return false;
  }
  // The program may set the box itself on each click (a group box does); a few clicks reach any state.
  for (int clicks = 0; clicks < 3; ++clicks) {
    if (static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) == state) return true;
    if (!ClickControl(control, why)) return false;
    if (!IsWindow(control)) {
      why = "check box went away";
      return false;
    }
  }
  if (static_cast<UINT>(SendMessageW(control, BM_GETCHECK, 0, 0)) == state) return true;
  static const char* names[] = {"off", "on", "mixed"};
  why = "check box " + IdText(control) + " does not reach " + names[std::min<UINT>(state, 2)];
  return false;
}

bool ScrollTo(HWND control, int pos, std::string& why) {
  if (!ScrollBy(control, SB_THUMBTRACK, 0, why)) return false;
  auto kind = KindOf(control);
  WPARAM code = MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos));
  if (kind == ControlKind::Edit) {
    SendMessageW(control, WM_VSCROLL, code, 0);
    return true;
  }
  UINT message = (AutomationStyleOf(control) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  HWND parent = GetParent(control);
  SendMessageW(parent, message, MAKEWPARAM(SB_THUMBTRACK, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(control));
  SendMessageW(parent, message, code, reinterpret_cast<LPARAM>(control));
  SendMessageW(parent, message, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(control));
  return true;
}

bool ScrollBy(HWND control, WORD code, int times, std::string& why) {
  auto kind = KindOf(control);
  if (kind != ControlKind::ScrollBar && !(kind == ControlKind::Edit && (AutomationStyleOf(control) & WS_VSCROLL))) {
    why = "control " + IdText(control) + " has no scroll bar";
    return false;
  }
  if (!Usable(control, why)) return false;
  if (times <= 0) return true;
  if (kind == ControlKind::Edit) {
    for (int i = 0; i < times; ++i) SendMessageW(control, WM_VSCROLL, code, 0);
    return true;
  }
  UINT message = (AutomationStyleOf(control) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  HWND parent = GetParent(control);
  for (int i = 0; i < times && IsWindow(control); ++i)
    SendMessageW(parent, message, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(control));
  if (IsWindow(control)) SendMessageW(parent, message, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(control));
  return true;
}

namespace {

bool IsChildWindow(HWND hwnd) { return (AutomationStyleOf(hwnd) & WS_CHILD) != 0 && GetParent(hwnd) != nullptr; }

RECT Intersect(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The part of the screen that a window's parents let it show (up to its top-level window).
RECT ClipOf(HWND hwnd) {
  RECT clip{-0x3FFFFFFF, -0x3FFFFFFF, 0x3FFFFFFF, 0x3FFFFFFF};
  for (HWND c = hwnd; IsChildWindow(c); c = GetParent(c)) clip = Intersect(clip, ScreenRect(GetParent(c)));
  return clip;
}

// The nearest parent that cuts the control off vertically (the window it scrolls in).
HWND CuttingParent(HWND control) {
  RECT r = ScreenRect(control);
  for (HWND c = control; IsChildWindow(c); c = GetParent(c)) {
    RECT p = ScreenRect(GetParent(c));
    if (r.top < p.top || r.bottom > p.bottom) return GetParent(c);
  }
  return nullptr;
}

}  // namespace

void ScrollIntoView(HWND control) {
  if (!control || !IsWindow(control) || !ShownDeep(control)) return;
  HWND cutting = CuttingParent(control);
  if (!cutting || !IsChildWindow(cutting)) return;
  // The bars that may scroll it: vertical ones beside the cutting window. A bar is stepped as long
  // as the control comes closer; a program may move its window a step late, so a few steps that
  // move nothing are allowed before a bar counts as moving something else (its steps are then
  // taken back).
  for (HWND bar : Children(GetParent(cutting))) {
    if (KindOf(bar) != ControlKind::ScrollBar || !(AutomationStyleOf(bar) & SBS_VERT) || !ShownDeep(bar) || !EnabledDeep(bar))
      continue;
    HWND owner = GetParent(bar);
    auto step = [&](WORD code) { SendMessageW(owner, WM_VSCROLL, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(bar)); };
    bool moved = false, up = false;
    int idle = 0;
    for (int steps = 0; steps < 4096 && IsWindow(control) && IsWindow(bar); ++steps) {
      RECT r = ScreenRect(control), clip = ClipOf(control);
      bool above = r.top < clip.top;
      bool below = r.bottom > clip.bottom && r.bottom - r.top <= clip.bottom - clip.top;
      if (!above && !below) break;
      up = above;
      int pos = GetScrollPos(bar, SB_CTL);
      step(above ? SB_LINEUP : SB_LINEDOWN);
      if (!IsWindow(control) || !IsWindow(bar)) return;
      int now = ScreenRect(control).top;
      if (above ? now > r.top : now < r.top) {
        moved = true;
        idle = 0;
        continue;
      }
      bool stepped = GetScrollPos(bar, SB_CTL) != pos;
      if (stepped) ++idle;
      if (now != r.top || !stepped || idle > 2) break;
    }
    if (!moved)
      for (int i = 0; i < idle && IsWindow(bar); ++i) step(up ? SB_LINEDOWN : SB_LINEUP);
    if (IsWindow(bar)) step(SB_ENDSCROLL);
    if (moved) return;
  }
}

HWND ScrollingContent(HWND control) {
  for (HWND c = control; c && IsWindow(c) && IsChildWindow(c); c = GetParent(c)) {
    RECT r = ScreenRect(c), p = ScreenRect(GetParent(c));
    if (r.bottom - r.top > p.bottom - p.top) return c;
  }
  return nullptr;
}

void ScrollContentToEdge(HWND content, bool end) {
  if (!content || !IsWindow(content) || !IsChildWindow(content)) return;
  HWND holder = GetParent(content);
  if (!IsChildWindow(holder)) return;
  // The bar beside the holder that moves the content: stepped until the content stops moving; a
  // bar whose step moves something else has that step taken back.
  for (HWND bar : Children(GetParent(holder))) {
    if (KindOf(bar) != ControlKind::ScrollBar || !(AutomationStyleOf(bar) & SBS_VERT) || !ShownDeep(bar) || !EnabledDeep(bar))
      continue;
    HWND owner = GetParent(bar);
    auto step = [&](WORD code) { SendMessageW(owner, WM_VSCROLL, MAKEWPARAM(code, 0), reinterpret_cast<LPARAM>(bar)); };
    bool moved = false;
    for (int steps = 0; steps < 4096 && IsWindow(content) && IsWindow(bar); ++steps) {
      const int top = ScreenRect(content).top, pos = GetScrollPos(bar, SB_CTL);
      step(end ? SB_LINEDOWN : SB_LINEUP);
      if (!IsWindow(content) || !IsWindow(bar)) return;
      if (ScreenRect(content).top != top) {
        moved = true;
        continue;
      }
      if (!moved && GetScrollPos(bar, SB_CTL) != pos) step(end ? SB_LINEUP : SB_LINEDOWN);
      break;
    }
    if (IsWindow(bar)) step(SB_ENDSCROLL);
    if (moved) return;
  }
}

bool AnswerBox(ModalSession& box, int id) {
  if (box.kind != ModalKind::MessageBox || !IsWindow(box.hwnd)) return false;
  if (std::find(box.buttons.begin(), box.buttons.end(), id) == box.buttons.end()) return false;
  HWND button = GetDlgItem(box.hwnd, id);
  if (!button) return false;
  SendMessageW(button, BM_CLICK, 0, 0);
  return true;
}

void CancelSession(ModalSession& session) {
  if (session.kind == ModalKind::FileDialog) {
    session.chosen.clear();
    session.fileEnded = true;
    return;
  }
  if (!IsWindow(session.hwnd)) return;
  SendMessageW(session.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(session.hwnd, IDCANCEL)));
}

HWND WindowAt(HWND root, int x, int y) {
  if (!root || !IsWindowVisible(root) || !Inside(ScreenRect(root), x, y)) return nullptr;
  for (HWND c : Children(root)) {
    if (!IsWindowVisible(c) || Transparent(c)) continue;
    if (HWND hit = WindowAt(c, x, y)) return hit;
  }
  return root;
}

namespace {

void SendMouse(HWND target, UINT message, int x, int y, WPARAM keys) {
  POINT p{x, y};
  ScreenToClient(target, &p);
  SendMessageW(target, message, keys, MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

}  // namespace

void MouseDown(int x, int y) {
  SetCursorPosition(x, y);
  // While a file dialog runs, only the front end's own picture of it takes input.
  if (auto* m = InnermostModal(); m && m->kind == ModalKind::FileDialog) return;
  gButtonDown = true;
  if (HWND capture = GetCapture(); capture && IsWindow(capture)) {
    SendMouse(capture, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
    return;
  }
  HWND target = WindowAt(ActiveRoot(), x, y);
  if (!target || !EnabledDeep(target)) return;
  auto kind = KindOf(target);
  if (IsButton(target)) {
    gPressed = target;
    SendMessageW(target, BM_SETSTATE, TRUE, 0);
    return;
  }
  if (kind == ControlKind::ScrollBar) {
    ScrollAtPoint(target, y);
    return;
  }
  if (kind == ControlKind::Edit && (AutomationStyleOf(target) & WS_VSCROLL)) {
    RECT r = ScreenRect(target);
    if (x >= r.right - kCellWidth) {
      ScrollAtPoint(target, y);
      return;
    }
  }
  if (AutomationStyleOf(target) & WS_TABSTOP) SetFocus(target);
  SendMouse(target, WM_LBUTTONDOWN, x, y, MK_LBUTTON);
}

void MouseMove(int x, int y) {
  SetCursorPosition(x, y);
  HWND target = GetCapture();
  if (!target || !IsWindow(target)) target = WindowAt(ActiveRoot(), x, y);
  if (!target || target == gPressed) return;
  SendMouse(target, WM_MOUSEMOVE, x, y, gButtonDown ? MK_LBUTTON : 0);
}

void MouseUp(int x, int y) {
  SetCursorPosition(x, y);
  gButtonDown = false;
  if (gPressed) {
    HWND pressed = gPressed;
    gPressed = nullptr;
    if (!IsWindow(pressed)) return;
    SendMessageW(pressed, BM_SETSTATE, FALSE, 0);
    std::string why;
    if (WindowAt(ActiveRoot(), x, y) == pressed) ClickControl(pressed, why);
    return;
  }
  HWND target = GetCapture();
  if (!target || !IsWindow(target)) target = WindowAt(ActiveRoot(), x, y);
  if (target) SendMouse(target, WM_LBUTTONUP, x, y, 0);
}

}  // namespace ce::detail
