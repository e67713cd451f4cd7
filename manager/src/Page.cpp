/*
 * Sends left-button and mouse-move messages of a page to its host and every other message to the
 * page's own handler.
 */
#include "Page.h"

bool IsDragMessage(ce::UINT message) {
  return message == ce::WM_LBUTTONDOWN || message == ce::WM_LBUTTONUP || message == ce::WM_MOUSEMOVE;
}

bool CPage::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  if (IsDragMessage(message)) {
    host_.ForwardMouse(message, wParam, lParam);
    return true;
  }
  return OnPageMessage(message, wParam, lParam, result);
}
