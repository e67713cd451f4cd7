// The built-in controls: buttons (push buttons, 2- and 3-state check boxes, group boxes), static
// text and icons, the read-only multi-line edit with its scroll bar, and scroll bars. Their state
// lives in the dialog manager's window state; drawing is the front ends' business.
#include <algorithm>
#include <mutex>

#include "ce/sync.h"
#include "dialog/dialog_core.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

DWORD StyleOf(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)); }

void Notify(HWND hwnd) { NotifyWindowChanged(hwnd); }

// An auto check box flips between unchecked and checked, and the mixed state also goes to checked.
UINT NextAutoState(DWORD type, UINT check) {
  if (type == BS_AUTOCHECKBOX) return check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
  // A three-state box goes round: cleared, ticked, mixed.
  if (check == BST_UNCHECKED) return BST_CHECKED;
  if (check == BST_CHECKED) return BST_INDETERMINATE;
  return BST_UNCHECKED;
}

// Disabled buttons and group boxes do nothing. Push buttons and non-auto boxes keep their state
// but still send BN_CLICKED to the parent.
void Click(HWND hwnd, WindowExtra& extra) {
  if (!IsWindowEnabled(hwnd)) return;
  DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
  if (type == BS_GROUPBOX) return;
  if (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE) {
    extra.check = NextAutoState(type, extra.check);
    Notify(hwnd);
  } else if (type == BS_AUTORADIOBUTTON) {
    // The other radio buttons of its parent lose their mark.
    HWND parent = GetParent(hwnd);
    // The walk starts at the first window on hwnd's own level and clears any other auto radio
    // button that is marked. Other buttons and non-button controls are skipped.
    for (HWND c = GetWindow(hwnd, GW_HWNDFIRST); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (c == hwnd || KindOf(c) != ControlKind::Button) continue;
      if ((StyleOf(c) & BS_TYPEMASK) != BS_AUTORADIOBUTTON) continue;
      if (auto other = ExtraOf(c); other && other->check) {
        other->check = BST_UNCHECKED;
        Notify(c);
      }
    }
    (void)parent;
    extra.check = BST_CHECKED;
    Notify(hwnd);
  }
  HWND parent = GetParent(hwnd);
  // The low word carries the control ID and the high word BN_CLICKED. The message is sent, not
  // posted, so the parent's handler already sees the new check state.
  if (parent)
    SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(hwnd)), BN_CLICKED),
                 reinterpret_cast<LPARAM>(hwnd));
}

// The control's state lives in its extra, made on WM_CREATE and dropped on WM_NCDESTROY. Messages
// that arrive with no extra go to the default procedure.
LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    MakeExtra(hwnd, ControlKind::Button);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    DropExtra(hwnd);
    return 0;
  }
  auto extra = ExtraOf(hwnd);
  if (!extra) return DefWindowProcW(hwnd, message, wParam, lParam);
  DWORD type = StyleOf(hwnd) & BS_TYPEMASK;
  switch (message) {
    case BM_GETCHECK:
      return extra->check;
    case BM_SETCHECK: {
      UINT state = static_cast<UINT>(wParam);
      // Only three-state types keep the mixed state, which other types turn into checked. Values
      // above BST_INDETERMINATE become unchecked. A repaint is requested only when the state
      // actually changes.
      if (state == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) state = BST_CHECKED;
      if (state > BST_INDETERMINATE) state = BST_UNCHECKED;
      if (extra->check != state) {
        extra->check = state;
        Notify(hwnd);
      }
      return 0;
    }
    case BM_GETSTATE:
      // The check state sits in the low bits, combined with the pushed and focus flags.
      return extra->check | (extra->pushed ? BST_PUSHED : 0) | (GetFocus() == hwnd ? BST_FOCUS : 0);
    case BM_SETSTATE:
      extra->pushed = wParam != 0;
      Notify(hwnd);
      return 0;
    case BM_SETSTYLE:
      // Only the low 16 button-style bits are replaced. The window-style bits in the high word
      // stay.
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG_PTR>((StyleOf(hwnd) & ~0xFFFFu) | (wParam & 0xFFFF)));
      return 0;
    case BM_CLICK:
      Click(hwnd, *extra);
      return 0;
    // Releasing the mouse clicks the button, with no check of where the button went down.
    case WM_LBUTTONUP:
      Click(hwnd, *extra);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Notify(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      MakeExtra(hwnd, ControlKind::Static);
      return 0;
    case WM_NCDESTROY:
      DropExtra(hwnd);
      return 0;
    // Only the handle is stored, and the previous one is returned to the caller. Nothing here
    // destroys icons.
    case STM_SETICON: {
      auto extra = ExtraOf(hwnd);
      if (!extra) return 0;
      HICON old = extra->icon;
      extra->icon = reinterpret_cast<HICON>(wParam);
      Notify(hwnd);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETICON: {
      auto extra = ExtraOf(hwnd);
      return extra ? reinterpret_cast<LRESULT>(extra->icon) : 0;
    }
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

// The last valid position is nMax minus (page − 1), and a page of 0 counts as 1. For example, nMin
// 0, nMax 99 and page 10 give a top of 90, so 95 becomes 90 and −3 becomes 0. A page larger than
// the range pins the position to nMin.
int ClampPos(const SCROLLINFO& si, int pos) {
  int top = si.nMax - std::max(static_cast<int>(si.nPage) - 1, 0);
  return std::max(si.nMin, std::min(pos, std::max(top, si.nMin)));
}

// The lines of an edit as its rectangle wraps them (one column goes to the scroll bar).
int EditLineCount(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  // The width is counted in cells, at least 1. With WS_VSCROLL, a client width of 40 cells wraps
  // at 39.
  int width = std::max(1, static_cast<int>(r.right / kCellWidth) - ((StyleOf(hwnd) & WS_VSCROLL) ? 1 : 0));
  int length = GetWindowTextLengthW(hwnd);
  // The buffer has room for the terminator GetWindowTextW writes, which is then cut off.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(length));
  return static_cast<int>(WrapText(text, width).size());
}

int EditRows(HWND hwnd) {
  RECT r{};
  GetClientRect(hwnd, &r);
  // The edit shows at least one row, even when it is shorter than a cell.
  return std::max(1, static_cast<int>(r.bottom / kCellHeight));
}

// The edit's bar follows its text: range over the lines, a page of the visible rows.
void SyncEditBar(HWND hwnd, WindowExtra& extra) {
  extra.hasScroll = true;
  extra.scroll.nMin = 0;
  extra.scroll.nMax = std::max(0, EditLineCount(hwnd) - 1);
  extra.scroll.nPage = static_cast<UINT>(EditRows(hwnd));
  extra.scroll.nPos = ClampPos(extra.scroll, extra.scroll.nPos);
}

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    MakeExtra(hwnd, ControlKind::Edit);
    return 0;
  }
  if (message == WM_NCDESTROY) {
    DropExtra(hwnd);
    return 0;
  }
  auto extra = ExtraOf(hwnd);
  if (!extra) return DefWindowProcW(hwnd, message, wParam, lParam);
  switch (message) {
    case WM_SETTEXT: {
      // The default procedure stores the text first, so the line count that follows sees the new
      // text. The view then goes back to the top.
      LRESULT r = DefWindowProcW(hwnd, message, wParam, lParam);
      extra->scroll.nPos = 0;
      SyncEditBar(hwnd, *extra);
      return r;
    }
    case EM_GETLINECOUNT:
      return EditLineCount(hwnd);
    case EM_GETFIRSTVISIBLELINE:
      SyncEditBar(hwnd, *extra);
      return extra->scroll.nPos;
    case EM_LINESCROLL:
      // lParam is the number of lines to scroll vertically, and wParam is not used.
      SyncEditBar(hwnd, *extra);
      extra->scroll.nPos = ClampPos(extra->scroll, extra->scroll.nPos + static_cast<int>(lParam));
      Notify(hwnd);
      return TRUE;
    case EM_SCROLL:
    case WM_VSCROLL: {
      SyncEditBar(hwnd, *extra);
      int pos = extra->scroll.nPos, page = static_cast<int>(extra->scroll.nPage);
      switch (LOWORD(wParam)) {
        case SB_LINEUP: pos -= 1; break;
        case SB_LINEDOWN: pos += 1; break;
        case SB_PAGEUP: pos -= page; break;
        case SB_PAGEDOWN: pos += page; break;
        case SB_TOP: pos = 0; break;
        // SB_BOTTOM asks for nMax, which the clamp below turns into the top of the last full page.
        case SB_BOTTOM: pos = extra->scroll.nMax; break;
        case SB_THUMBPOSITION:
        // The thumb position comes from HIWORD, so only 16 bits of it are available.
        case SB_THUMBTRACK: pos = HIWORD(wParam); break;
        // Unknown scroll codes leave the position unchanged and request no repaint.
        default: return 0;
      }
      extra->scroll.nPos = ClampPos(extra->scroll, pos);
      Notify(hwnd);
      return message == EM_SCROLL ? TRUE : 0;
    }
    case EM_SETREADONLY:
      SetWindowLongW(hwnd, GWL_STYLE, static_cast<LONG_PTR>(wParam ? StyleOf(hwnd) | ES_READONLY : StyleOf(hwnd) & ~ES_READONLY));
      return TRUE;
    case EM_SETSEL:
      // EM_SETSEL does nothing, because the edit keeps no selection.
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Notify(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

LRESULT ScrollBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      auto extra = MakeExtra(hwnd, ControlKind::ScrollBar);
      // Setting hasScroll when the control is created lets GetScrollInfo succeed before any
      // SetScrollInfo.
      extra->hasScroll = true;
      return 0;
    }
    case WM_NCDESTROY:
      DropExtra(hwnd);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      Notify(hwnd);
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wParam, lParam);
  }
}

std::once_flag gClassesOnce;

}  // namespace

void EnsureDialogClasses() {
  // The classes are registered once per process even if several threads call this at the same
  // time. Only the dialog class reserves DLGWINDOWEXTRA bytes, and the observers are installed
  // after all the classes.
  std::call_once(gClassesOnce, [] {
    struct Entry {
      const wchar_t* name;
      WNDPROC proc;
      int extra;
    };
    const Entry entries[] = {{WC_BUTTON, ButtonProc, 0},
                             {WC_STATIC, StaticProc, 0},
                             {WC_EDIT, EditProc, 0},
                             {WC_SCROLLBAR, ScrollBarProc, 0},
                             {WC_DIALOG, DefDlgProcW, DLGWINDOWEXTRA}};
    for (const auto& e : entries) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = e.proc;
      wc.cbWndExtra = e.extra;
      wc.lpszClassName = e.name;
      RegisterClassW(&wc);
    }
    InstallDialogObservers();
  });
}

}  // namespace detail

using namespace detail;

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL) {
  if (!info || !IsWindow(window)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto extra = ExtraOf(window);
  // A window that has no extra gets one of kind None, so any window can carry a scroll bar. SB_CTL
  // is accepted only for scroll bar controls.
  if (!extra) extra = MakeExtra(window, ControlKind::None);
  if (bar == SB_CTL && extra->kind != ControlKind::ScrollBar) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An edit's computed range is applied first, and then the fields named in the mask override it.
  if (extra->kind == ControlKind::Edit) SyncEditBar(window, *extra);
  auto& si = extra->scroll;
  extra->hasScroll = true;
  if (info->fMask & SIF_RANGE) {
    si.nMin = info->nMin;
    // A maximum below the minimum is raised to it. The position is clamped after all fields are
    // set: nMin 0, nMax 20, page 5 and position 30 give 16.
    si.nMax = std::max(info->nMin, info->nMax);
  }
  if (info->fMask & SIF_PAGE) si.nPage = info->nPage;
  if (info->fMask & SIF_POS) si.nPos = info->nPos;
  // SIF_DISABLENOSCROLL stays set in the stored mask once it has been given. The redraw argument
  // is not used, and a change notice always goes out.
  if (info->fMask & SIF_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  si.nPos = ClampPos(si, si.nPos);
  NotifyWindowChanged(window);
  return si.nPos;
}

BOOL GetScrollInfo(HWND window, int, SCROLLINFO* info) {
  auto extra = ExtraOf(window);
  // An edit with WS_VSCROLL is recomputed from its text first. The bar argument is not used.
  if (extra && extra->kind == ControlKind::Edit && (GetWindowLongW(window, GWL_STYLE) & WS_VSCROLL))
    SyncEditBar(window, *extra);
  if (!info || !extra || !extra->hasScroll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& si = extra->scroll;
  if (info->fMask & SIF_RANGE) {
    info->nMin = si.nMin;
    info->nMax = si.nMax;
  }
  if (info->fMask & SIF_PAGE) info->nPage = si.nPage;
  if (info->fMask & SIF_POS) info->nPos = si.nPos;
  // No drag is tracked, so the track position is the same as the current position.
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = si.nPos;
  return TRUE;
}

int SetScrollPos(HWND window, int bar, int pos, BOOL redraw) {
  auto extra = ExtraOf(window);
  // The old position is read before the call, so a window with no extra reports 0 even though
  // SetScrollInfo then creates one.
  int old = extra ? extra->scroll.nPos : 0;
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, pos, 0};
  SetScrollInfo(window, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND window, int bar) {
  SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
  // A failed query returns 0, which looks the same as position 0.
  return GetScrollInfo(window, bar, &si) ? si.nPos : 0;
}

}  // namespace ce
