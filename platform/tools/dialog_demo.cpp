// dialog_demo: one dialog with every control the panel programs use, a message box and both file
// dialogs, to look at a front end by hand (PANEL_UI=terminal, the default on a terminal).
//   dialog_demo            on the panel of PANEL_ROOT, or on a new panel in a temporary folder
// The status line animates once a second, so timers can be seen running while the dialog waits.
// Without a terminal (and without a script) nobody could answer it: it says so and ends.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ce/ce.h"
#include "panel/control.h"

namespace {

using namespace ce;

// Control ids shared by Template(), which places the controls, and by Proc and Group, which
// address them; changing one here moves it everywhere at once.
constexpr int kStatus = 1012;
constexpr int kGroup = 1004;
constexpr int kItems[] = {1006, 1015, 1024};
constexpr int kCustom = 1022;
constexpr int kDetails = 1030;
constexpr int kBar = 1037;
constexpr int kPosition = 1038;
constexpr int kBox = 1100;
constexpr int kOpen = 1101;
constexpr int kSave = 1102;

// Count of timer ticks since the dialog opened; only WM_TIMER reads and advances it, and its
// remainder by 5 sets how many dots the status line shows.
int gTicks = 0;

// Builds the in-memory dialog that main registers; its id 100 is the resource number main passes
// to DialogBoxParamW, so the two must change together.
DialogTemplate Template() {
  DialogTemplate t;
  t.id = 100;
  t.caption = L"Dialog demo";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  t.cx = 230;
  t.cy = 190;
  // The header check box kGroup sits on the frame of the group box above it and the three item
  // boxes are indented inside that frame; controls with id -1 are never addressed by the code.
  t.items = {
      {WC_STATIC, L"Every control of the panel programs:", -1, WS_VISIBLE, 4, 4, 200, 8},
      {WC_BUTTON, L"", -1, WS_VISIBLE | BS_GROUPBOX, 4, 16, 108, 48},
      {WC_BUTTON, L"Operating system", kGroup, WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE, 8, 16, 96, 8},
      {WC_BUTTON, L"Display", kItems[0], WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 24, 92, 8},
      {WC_BUTTON, L"Network", kItems[1], WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 32, 92, 8},
      {WC_BUTTON, L"Time zone", kItems[2], WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 40, 92, 8},
      {WC_BUTTON, L"Custom registry keys", kCustom, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 4, 72, 100, 8},
      {WC_EDIT, L"", kDetails, WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 120, 16, 104, 56},
      {WC_SCROLLBAR, L"", kBar, WS_VISIBLE | WS_TABSTOP | SBS_VERT, 212, 80, 12, 48},
      {WC_STATIC, L"Position: 0", kPosition, WS_VISIBLE | SS_RIGHT, 120, 80, 88, 8},
      {WC_BUTTON, L"Message box", kBox, WS_VISIBLE | WS_TABSTOP, 4, 96, 60, 16},
      {WC_BUTTON, L"Open...", kOpen, WS_VISIBLE | WS_TABSTOP, 68, 96, 40, 16},
      {WC_BUTTON, L"Save...", kSave, WS_VISIBLE | WS_TABSTOP, 112, 96, 40, 16},
      {WC_STATIC, L"", kStatus, WS_VISIBLE, 4, 144, 220, 8},
      {WC_BUTTON, L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 120, 168, 48, 16},
      {WC_BUTTON, L"Close", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 176, 168, 48, 16},
  };
  return t;
}

// Keeps the header box kGroup and the three item boxes consistent after a click on any of them. A
// click on the header copies its new state to every item. A click on an item recomputes the
// header: ticked or unticked when all items agree, mixed otherwise. Example: Display ticked,
// Network unticked and Time zone ticked give first = BST_CHECKED; Network differs, so the header
// shows BST_INDETERMINATE.
void Group(HWND dlg, int clicked) {
  if (clicked == kGroup) {
    // The header sets every item to what it now shows (mixed counts as ticked).
    UINT state = IsDlgButtonChecked(dlg, kGroup) == BST_UNCHECKED ? BST_UNCHECKED : BST_CHECKED;
    for (int id : kItems) CheckDlgButton(dlg, id, state);
    // Writes the header back too, so a mixed header that was clicked ends plainly ticked instead
    // of staying mixed.
    CheckDlgButton(dlg, kGroup, state);
    return;
  }
  UINT first = IsDlgButtonChecked(dlg, kItems[0]);
  UINT state = first;
  for (int id : kItems)
    if (IsDlgButtonChecked(dlg, id) != first) state = BST_INDETERMINATE;
  CheckDlgButton(dlg, kGroup, state);
}

// Shows the open or the save dialog over the demo and reports the outcome on the status line; a
// cancel and a failed call both return FALSE and both show Canceled.
void FileDialog(HWND dlg, bool save) {
  wchar_t file[MAX_PATH] = L"";
  if (save) wcscpy(file, L"2026-03-07");
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dlg;
  // Pairs of display name and pattern, each NUL-terminated, with one extra NUL ending the list.
  ofn.lpstrFilter = L"Backup files (*.vrp)\0*.vrp\0All files (*.*)\0*.*\0\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = MAX_PATH;
  // Added when the user types a name without an extension.
  ofn.lpstrDefExt = L"vrp";
  // Saving asks before it replaces a file; opening accepts only a file that exists.
  ofn.Flags = OFN_HIDEREADONLY | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
  BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  std::wstring status = ok ? std::wstring(save ? L"Save to " : L"Open ") + file : L"Canceled.";
  SetDlgItemTextW(dlg, kStatus, status.c_str());
}

INT_PTR Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // Starts with every item and the header ticked, a combination that Group treats as consistent.
    case WM_INITDIALOG: {
      CenterWindow(dlg, nullptr);
      for (int id : kItems) CheckDlgButton(dlg, id, BST_CHECKED);
      CheckDlgButton(dlg, kGroup, BST_CHECKED);
      std::wstring details = L"Castrel HMI ---\r\n";
      for (int i = 1; i <= 12; ++i) details += L"Distribution " + std::to_wstring(i) + L": version 2.1." + std::to_wstring(i) + L"\r\n";
      details += L"A long line of details that the read-only edit wraps at its right edge.";
      SetDlgItemTextW(dlg, kDetails, details.c_str());
      // Range 0..100 with a page of 20, the same step as SB_PAGEUP and SB_PAGEDOWN below; the
      // fields in order are cbSize, fMask, nMin, nMax, nPage, nPos and nTrackPos.
      SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 20, 0, 0};
      SetScrollInfo(GetDlgItem(dlg, kBar), SB_CTL, &si, TRUE);
      // Timer id 1 fires every 1000 ms for as long as the dialog exists and drives the animation
      // in WM_TIMER.
      SetTimer(dlg, 1, 1000, nullptr);
      SetDlgItemTextW(dlg, kStatus, L"Waiting");
      return TRUE;
    }
    case WM_TIMER: {
      // Zero to four dots: tick 1 shows one dot, tick 4 shows four, tick 5 shows none, and then
      // the cycle repeats.
      std::wstring text = L"Waiting" + std::wstring(static_cast<std::size_t>(++gTicks % 5), L'.');
      SetDlgItemTextW(dlg, kStatus, text.c_str());
      return TRUE;
    }
    case WM_VSCROLL: {
      // lParam carries the scroll bar control that sent the message.
      HWND bar = reinterpret_cast<HWND>(lParam);
      int pos = GetScrollPos(bar, SB_CTL);
      switch (LOWORD(wParam)) {
        case SB_LINEUP: pos -= 1; break;
        case SB_LINEDOWN: pos += 1; break;
        case SB_PAGEUP: pos -= 20; break;
        case SB_PAGEDOWN: pos += 20; break;
        case SB_THUMBTRACK:
        // The thumb position arrives in the high word of wParam, so it holds only 16 bits.
        case SB_THUMBPOSITION: pos = HIWORD(wParam); break;
        // Other codes, such as SB_ENDSCROLL, leave both the position and the label unchanged.
        default: return TRUE;
      }
      SetScrollPos(bar, SB_CTL, pos, TRUE);
      // Reads the position back so the label shows what the bar kept, not the computed value,
      // which can leave the range 0..100: SB_LINEUP at position 0 asks for -1.
      pos = GetScrollPos(bar, SB_CTL);
      SetDlgItemTextW(dlg, kPosition, (L"Position: " + std::to_wstring(pos)).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kGroup:
        case kItems[0]:
        case kItems[1]:
        case kItems[2]:
          Group(dlg, LOWORD(wParam));
          break;
        case kBox: {
          // The answer picks the status text: only IDOK counts as OK, and every other answer is
          // reported as Cancel.
          int answer = MessageBoxW(dlg, L"An operation is in progress.\nAre you sure you want to quit now?", L"Vestrum", 0x131);
          SetDlgItemTextW(dlg, kStatus, answer == IDOK ? L"Answered OK." : L"Answered Cancel.");
          break;
        }
        case kOpen:
          FileDialog(dlg, false);
          break;
        case kSave:
          FileDialog(dlg, true);
          break;
        case IDOK:
        case IDCANCEL:
          // The button id becomes the dialog's result, which main turns into exit status 0.
          EndDialog(dlg, LOWORD(wParam));
          break;
      }
      // Every WM_COMMAND counts as handled, including ids not listed above.
      return TRUE;
    default:
      // Messages not handled here go to the dialog manager's default processing.
      return FALSE;
  }
}

}  // namespace

const char* kUsage =
    "usage: dialog_demo\n"
    "  Shows one dialog with every control the panel programs use on this terminal (PANEL_UI=terminal,\n"
    "  the default on a terminal; PANEL_UI=script:FILE drives it from a script). It works on the panel\n"
    "  of PANEL_ROOT, or on a new panel in a temporary folder that goes when it ends.\n";

// Shows the dialog once on the current panel, or on a throwaway panel when PANEL_ROOT is unset,
// and returns 0 only when the dialog ended through OK or Close.
int main(int argc, char** argv) {
  if (argc > 1) {
    std::string arg = argv[1];
    bool help = arg == "--help" || arg == "-h";
    // Any argument ends the program: help goes to stdout with status 0, and anything else goes to
    // stderr with status 2.
    std::fputs(kUsage, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  if (FrontEndName() == "headless") {
    std::fprintf(stderr, "dialog_demo: no terminal to show the dialog on (run it on a terminal, or with "
                         "PANEL_UI=script:FILE)\n");
    return 2;
  }
  std::string temporary;
  try {
    if (!std::getenv("PANEL_ROOT")) {
      // mkdtemp rewrites the XXXXXX in place, so the name must be a writable array and not a
      // string literal.
      char dir[] = "/tmp/dialog-demo-XXXXXX";
      if (!mkdtemp(dir)) {
        std::fprintf(stderr, "dialog_demo: cannot make a temporary folder\n");
        return 1;
      }
      temporary = dir;
      Panel::SetCurrent(Panel::Create(temporary + "/panel"));
    }
    // Called inside the try so that a PanelError raised while getting the panel is reported with
    // status 1 before any dialog appears.
    Panel::Current();
  } catch (const PanelError& e) {
    std::fprintf(stderr, "dialog_demo: %s\n", e.what());
    return 1;
  }
  // Must run before DialogBoxParamW, which looks up the template by its id 100.
  RegisterDialogTemplate(Template());
  INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(100), nullptr, Proc, 0);
  if (!temporary.empty()) {
    // Detaches the panel before its folder is deleted.
    Panel::SetCurrent(nullptr);
    std::string command = "rm -rf '" + temporary + "'";
    // A failed removal only prints a warning; the exit status still reflects how the dialog ended.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "dialog_demo: %s stays behind\n", temporary.c_str());
  }
  return result == IDOK || result == IDCANCEL ? 0 : 1;
}
