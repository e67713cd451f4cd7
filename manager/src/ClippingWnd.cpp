/*
 * Answers only WM_INITDIALOG, returning FALSE; every other message goes unhandled.
 */
#include "ClippingWnd.h"

#include "Templates.h"

CClippingWnd::CClippingWnd() : ce::Dialog(tmpl::kClipping) {}

bool CClippingWnd::OnMessage(ce::UINT message, ce::WPARAM, ce::LPARAM, ce::INT_PTR& result) {
  if (message != ce::WM_INITDIALOG) return false;
  result = ce::FALSE;
  return true;
}
