#include "RestoreDlg.h"

#include "Log.h"
#include "MainDlg.h"
#include "Templates.h"

CRestoreDlg::CRestoreDlg(CMainDlg& main) : ce::Dialog(tmpl::kRestorePage), main_(main) {}

bool CRestoreDlg::NotAvailable() {
  LogText(kLogInfo, L"Restore is not available in this version");
  ce::MessageBoxW(main_.Handle(), L"Restore is not available in this version of Vestrum.", L"Vestrum",
                  ce::MB_OK | ce::MB_ICONINFORMATION);
  return false;
}

bool CRestoreDlg::RestoreFeatures() { return NotAvailable(); }
bool CRestoreDlg::RestoreClone() { return NotAvailable(); }
bool CRestoreDlg::OpenRepository(const std::wstring&) { return false; }

bool CRestoreDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      result = ce::FALSE;
      return true;
    case ce::WM_COMMAND:
      if (ce::LOWORD(wParam) == ce::IDCANCEL) main_.ShowPage(CMainDlg::kMenuPage);
      return true;
    case ce::WM_LBUTTONDOWN:
    case ce::WM_LBUTTONUP:
    case ce::WM_MOUSEMOVE:
      return ForwardMouse(ce::GetParent(Handle()), message, wParam, lParam);
    default:
      return false;
  }
}

CRestoreInfoDlg::CRestoreInfoDlg(CMainDlg& main) : ce::Dialog(tmpl::kDetails), main_(main) {}

bool CRestoreInfoDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      result = ce::FALSE;
      return true;
    case ce::WM_COMMAND:
      if (ce::LOWORD(wParam) == ce::IDCANCEL) main_.ShowPage(CMainDlg::kRestorePage);
      return true;
    case ce::WM_LBUTTONDOWN:
    case ce::WM_LBUTTONUP:
    case ce::WM_MOUSEMOVE:
      return ForwardMouse(ce::GetParent(Handle()), message, wParam, lParam);
    default:
      return false;
  }
}
