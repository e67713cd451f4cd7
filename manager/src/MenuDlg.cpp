/*
 * Runs the menu page, which writes "v. " and the manager executable's file version into its label
 * on init. A click on one of the four buttons is remembered, then the backup or restore page is
 * prepared and the host is asked to show it. Restore features switches pages only when the restore
 * page accepts the request, and a started clone restore keeps the menu shown with its buttons off.
 */
#include "MenuDlg.h"

#include "FixedPaths.h"
#include "Templates.h"
#include "VersionText.h"

CMenuDlg::CMenuDlg(PageHost& host, CBackupDlg& backup, CRestoreDlg& restore)
    : CPage(tmpl::kMenu, host), backup_(backup), restore_(restore) {}

void CMenuDlg::EnableButtons(bool enable) {
  for (int id : {ctl::kCreateClone, ctl::kRestoreClone, ctl::kBackupFeatures, ctl::kRestoreFeatures})
    ce::EnableWindow(Item(id), enable ? ce::TRUE : ce::FALSE);
}

void CMenuDlg::FocusOpener() {
  // An opener_ of zero means no button was pressed yet, so nothing gets focus.
  const ce::HWND button = opener_ != 0 ? Item(opener_) : nullptr;
  if (button && ce::IsWindowEnabled(button)) ce::SetFocus(button);
}

bool CMenuDlg::OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      ce::SetDlgItemTextW(Handle(), ctl::kVersionLabel, (L"v. " + GetFileVersionText(GetManagerExePath())).c_str());
      // Returning FALSE from WM_INITDIALOG leaves the initial focus unset by the dialog manager.
      result = ce::FALSE;
      return true;
    case ce::WM_COMMAND:
      if (ce::HIWORD(wParam) != ce::BN_CLICKED) return false;
      // IDCANCEL is left out so that Escape never replaces the button FocusOpener returns to; any
      // other clicked id is kept, even one the switch below does not handle.
      if (ce::LOWORD(wParam) != ce::IDCANCEL) opener_ = ce::LOWORD(wParam);
      switch (ce::LOWORD(wParam)) {
        case ctl::kCreateClone:
          backup_.ShowForClone();
          Host().ShowPage(PageHost::kBackupPage);
          return true;
        case ctl::kRestoreClone:
          // The clone restore has no selection page: the menu stays, its buttons off.
          if (restore_.RestoreClone()) EnableButtons(false);
          return true;
        case ctl::kBackupFeatures:
          backup_.ShowForBackup();
          Host().ShowPage(PageHost::kBackupPage);
          return true;
        case ctl::kRestoreFeatures:
          if (restore_.RestoreFeatures()) Host().ShowPage(PageHost::kRestorePage);
          return true;
        case ce::IDCANCEL:
          return true;  // the menu page does not close anything
        default:
          return false;
      }
    default:
      return false;
  }
}
