/*
 * Builds the page on WM_INITDIALOG: first the clipping window as the page's child, then the
 * components dialog inside it, then the layout. The scroll bar counts pixels of the dialog's
 * height, and scrolling moves the dialog up by the bar's position.
 */
#include "ComponentListPage.h"

#include "Templates.h"

namespace {
constexpr ce::UINT kMoveOnly = ce::SWP_NOSIZE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE;
}

bool CComponentListPage::OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      // The clipping window must exist first, because its handle is the components dialog's
      // parent.
      clipping_.Create(Handle());
      ComponentsDialog().Create(clipping_.Handle());
      LayOut();
      OnInitPage();
      result = ce::FALSE;
      return true;
    case ce::WM_VSCROLL:
      // The thumb position travels in the high word and is read as signed.
      Scroll(ce::LOWORD(wParam), static_cast<short>(ce::HIWORD(wParam)));
      return true;
    case ce::WM_COMMAND:
      // Only button clicks reach OnButton; other commands stay unhandled.
      return ce::HIWORD(wParam) == ce::BN_CLICKED && OnButton(ce::LOWORD(wParam));
    default:
      return false;
  }
}

void CComponentListPage::LayOut() {
  const ce::HWND components = ComponentsDialog().Handle();
  // Only the position counts here; kMoveOnly makes the zero size be ignored.
  ce::SetWindowPos(clipping_.Handle(), nullptr, 0, 30, 0, 0, kMoveOnly);
  ce::SetWindowPos(components, nullptr, 0, 0, 0, 0, kMoveOnly);
  ce::ShowWindow(clipping_.Handle(), ce::SW_SHOW);
  ce::ShowWindow(components, ce::SW_SHOW);
  ce::RECT inner{}, clip{};
  ce::GetWindowRect(components, &inner);
  ce::GetClientRect(clipping_.Handle(), &clip);
  ce::SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = ce::SIF_RANGE | ce::SIF_PAGE | ce::SIF_POS | ce::SIF_DISABLENOSCROLL;
  info.nMin = 0;
  // For example, a 400-pixel dialog in a 200-pixel clip gives range 0 to 400 with page 200.
  info.nMax = inner.bottom - inner.top;
  info.nPage = static_cast<ce::UINT>(clip.bottom - clip.top);
  info.nPos = 0;
  ce::SetScrollInfo(Item(ctl::kScrollBar), ce::SB_CTL, &info, ce::TRUE);
}

void CComponentListPage::Scroll(ce::WORD code, int position) {
  const ce::HWND bar = Item(ctl::kScrollBar);
  int pos = ce::GetScrollPos(bar, ce::SB_CTL);
  switch (code) {
    case ce::SB_LINEUP:
    case ce::SB_PAGEUP:
      // Line and page steps both move a single pixel.
      --pos;
      break;
    case ce::SB_LINEDOWN:
    case ce::SB_PAGEDOWN:
      ++pos;
      break;
    case ce::SB_THUMBPOSITION:
    case ce::SB_THUMBTRACK:
      pos = position;
      break;
    default:
      return;
  }
  // SetScrollPos answers the previous position; the bar's own (clamped) position is the new one.
  ce::SetScrollPos(bar, ce::SB_CTL, pos, ce::TRUE);
  pos = ce::GetScrollPos(bar, ce::SB_CTL);
  // The dialog moves up by pos inside the clip, so position 50 puts its top at -50.
  ce::SetWindowPos(ComponentsDialog().Handle(), nullptr, 0, -pos, 0, 0, kMoveOnly);
}
