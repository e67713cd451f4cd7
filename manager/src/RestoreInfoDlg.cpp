/*
 * Puts the loaded repository's description in the details page's text box; the cancel command
 * brings back the restore page.
 */
#include "RestoreInfoDlg.h"

#include "Templates.h"

CRestoreInfoDlg::CRestoreInfoDlg(PageHost& host) : CPage(tmpl::kDetails, host) {}

void CRestoreInfoDlg::SetText(const std::wstring& text) {
  ce::SetDlgItemTextW(Handle(), ctl::kDetailsText, text.c_str());
}

bool CRestoreInfoDlg::OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      // FALSE keeps the dialog manager from setting the default focus.
      result = ce::FALSE;
      return true;
    case ce::WM_COMMAND:
      if (ce::LOWORD(wParam) == ce::IDCANCEL) Host().ShowPage(PageHost::kRestorePage);
      return true;
    default:
      return false;
  }
}
