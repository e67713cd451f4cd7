// A small panel program with one modal dialog, for the front-end tests: dialog_app
//   1002 "Backup"  a worker thread reports after 200 ms by a posted message; the status 1012 shows
//                  "Backup in progress" and then "Backup completed."
//   1003 "Fail"    the error box "Backup error." (OK, error icon); status "Backup error."
//   1023 "..."     the save dialog for a .vrp file (overwrite prompt); the status shows the path or
//                  "Canceled."
//   1022           a check box; 1004 a three-state box
//   1005 "Mark"    writes the panel file "\MMCMemory\marked" (a sign from outside that a script runs)
//   cancel         asks "An operation is in progress ..." (OK/Cancel, 0x131) and ends on OK
// The exit code is the dialog's result (0).
#include <thread>

#include "ce/ce.h"

namespace {

using namespace ce;

INT_PTR Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG:
      CenterWindow(dlg, nullptr);
      return TRUE;
    case WM_USER + 1:
      SetDlgItemTextW(dlg, 1012, L"Backup completed.");
      return TRUE;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 1002:
          SetDlgItemTextW(dlg, 1012, L"Backup in progress");
          std::thread([dlg] {
            Sleep(200);
            PostMessageW(dlg, WM_USER + 1, 0, 0);
          }).detach();
          break;
        case 1005: {
          HANDLE file = CreateFileW(L"\\MMCMemory\\marked", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
          if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
          break;
        }
        case 1003:
          MessageBoxW(dlg, L"Backup error.", L"Error", MB_OK | MB_ICONERROR);
          SetDlgItemTextW(dlg, 1012, L"Backup error.");
          break;
        case 1023: {
          wchar_t file[MAX_PATH] = L"2026-03-07";
          OPENFILENAMEW ofn{};
          ofn.lStructSize = sizeof ofn;
          ofn.hwndOwner = dlg;
          ofn.lpstrFilter = L"Backup files (*.vrp)\0*.vrp\0\0";
          ofn.lpstrFile = file;
          ofn.nMaxFile = MAX_PATH;
          ofn.lpstrDefExt = L"vrp";
          ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
          SetDlgItemTextW(dlg, 1012, GetSaveFileNameW(&ofn) ? file : L"Canceled.");
          break;
        }
        case IDCANCEL:
          if (MessageBoxW(dlg, L"An operation is in progress.\nAre you sure you want to quit now?", L"Vestrum", 0x131) == IDOK)
            EndDialog(dlg, 0);
          break;
      }
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

int main() {
  DialogTemplate t;
  t.id = 129;
  t.caption = L"Backup Restore";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  t.cx = 230;
  t.cy = 190;
  t.items = {
      {WC_BUTTON, L"Backup", 1002, WS_VISIBLE | WS_TABSTOP, 10, 10, 80, 14},
      {WC_BUTTON, L"Fail", 1003, WS_VISIBLE | WS_TABSTOP, 10, 30, 80, 14},
      {WC_BUTTON, L"...", 1023, WS_VISIBLE | WS_TABSTOP, 100, 30, 20, 14},
      {WC_BUTTON, L"Mark", 1005, WS_VISIBLE | WS_TABSTOP, 130, 30, 40, 14},
      {WC_BUTTON, L"Custom registry keys", 1022, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 10, 50, 120, 10},
      {WC_BUTTON, L"Operating system configuration", 1004, WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE, 10, 64, 140, 10},
      {WC_STATIC, L"", 1012, WS_VISIBLE | SS_LEFT, 10, 170, 210, 8},
  };
  RegisterDialogTemplate(t);
  return static_cast<int>(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(129), nullptr, Proc, 0));
}
