// Message boxes: a modal dialog made on the fly from the text, the buttons, the icon and the default
// button of the type, run like any other modal dialog (posted messages and timers keep running).
#include <algorithm>

#include "ce/sync.h"
#include "dialog/dialog_core.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// Builds a message box from its type and runs it as a modal dialog. The type picks the buttons,
// the icon and the default button. MessageBoxW sizes a dialog template in font cells and passes a
// BoxData on its own stack to BoxProc, which stores it in DWLP_USER. On WM_COMMAND, BoxProc ends
// the dialog with the id of the button pressed. The ModalSession also carries the caption, type,
// buttons and text, so a front end can answer the box itself.
constexpr int kTextId = 0xFFFF;
constexpr int kIconId = 20;
constexpr int kMaxTextColumns = 60;
constexpr int kButtonColumns = 10;

std::vector<int> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
  }
}

LPCWSTR IconOf(UINT type) {
  switch (type & MB_ICONMASK) {
    case MB_ICONHAND: return IDI_HAND;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONEXCLAMATION: return IDI_EXCLAMATION;
    case MB_ICONASTERISK: return IDI_ASTERISK;
    default: return nullptr;
  }
}

// Lives on MessageBoxW's stack, so it is only valid while RunDialog runs; defId is the button id,
// not its index.
struct BoxData {
  UINT type;
  std::vector<int> buttons;
  int defId;
  HWND owner;
};

INT_PTR BoxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // lParam is the BoxData pointer handed to RunDialog; WM_COMMAND reads it back from
      // DWLP_USER.
      auto* data = reinterpret_cast<BoxData*>(lParam);
      SetWindowLongW(hwnd, DWLP_USER, lParam);
      if (auto extra = ExtraOf(hwnd)) {
        extra->messageBox = true;
        extra->defId = data->defId;
      }
      if (LPCWSTR icon = IconOf(data->type)) SendDlgItemMessageW(hwnd, kIconId, STM_SETICON,
                                                                 reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)), 0);
      CenterWindow(hwnd, data->owner);
      SetFocus(GetDlgItem(hwnd, data->defId));
      return FALSE;
    }
    case WM_COMMAND: {
      auto* data = reinterpret_cast<BoxData*>(GetWindowLongW(hwnd, DWLP_USER));
      if (!data) return FALSE;
      int id = LOWORD(wParam);
      if (std::find(data->buttons.begin(), data->buttons.end(), id) != data->buttons.end()) {
        // Only ids of the box's own buttons end it; other commands are swallowed by returning
        // TRUE.
        EndDialog(hwnd, id);
      } else if (id == IDCANCEL) {
        // A cancel with no Cancel button, such as closing a yes/no box, ends with the type's
        // cancel answer, IDNO in that case.
        EndDialog(hwnd, BoxCancelAnswer(data->type));
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

// The answer a box gives when it is closed without one of its buttons: IDOK for an OK box, IDNO
// for yes/no, IDABORT for abort/retry/ignore, else IDCANCEL.
int BoxCancelAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_YESNO: return IDNO;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    default: return IDCANCEL;
  }
}

}  // namespace detail

using namespace detail;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  auto buttons = ButtonsOf(type);
  // A type whose button bits match no known set yields 0 with ERROR_INVALID_PARAMETER, and no box
  // is shown.
  if (buttons.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring message = text ? text : L"";
  std::wstring title = caption ? caption : L"Error";
  // The default-button bits shifted down give a button index, clamped to the last button: MB_YESNO
  // | MB_DEFBUTTON2 gives 1, IDNO; MB_OK | MB_DEFBUTTON3 clamps 2 to 0.
  std::size_t defIndex = std::min<std::size_t>((type & MB_DEFMASK) >> 8, buttons.size() - 1);
  // Default-button values past the third fall back to the first button.
  if ((type & MB_DEFMASK) > MB_DEFBUTTON3) defIndex = 0;

  // Layout in font cells; a cell is 4 x 8 dialog units.
  int iconColumns = IconOf(type) ? 5 : 0;
  auto lines = WrapText(message, kMaxTextColumns);
  int textColumns = 1;
  for (const auto& line : lines) textColumns = std::max(textColumns, static_cast<int>(line.size()));
  int rows = std::max(1, static_cast<int>(lines.size()));
  int n = static_cast<int>(buttons.size());
  // Each button takes 10 columns, with 2 between buttons: three buttons need 3*10 + 2*2 = 34.
  int buttonsColumns = n * kButtonColumns + (n - 1) * 2;
  // Widest of text plus icon plus margins, buttons plus margins, and title plus room for the
  // caption; then capped at 76 cells.
  int width = std::max({textColumns + iconColumns + 4, buttonsColumns + 4, static_cast<int>(title.size()) + 8});
  width = std::min(width, 76);
  DialogTemplate t;
  t.caption = title;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  if (type & MB_TOPMOST) t.exStyle |= WS_EX_TOPMOST;
  t.cx = static_cast<short>(width * 4);
  // Rows: one above the text, the text rows, one gap, the button row, one below.
  t.cy = static_cast<short>((rows + 4) * 8);
  auto du = [](int cells, int unit) { return static_cast<short>(cells * unit); };
  if (iconColumns)
    t.items.push_back({WC_STATIC, L"", kIconId, WS_VISIBLE | SS_ICON, du(2, 4), du(1, 8), du(3, 4), du(1, 8)});
  t.items.push_back({WC_STATIC, message, kTextId, WS_VISIBLE | SS_LEFT, du(2 + iconColumns, 4), du(1, 8),
                     du(textColumns, 4), du(rows, 8)});
  // Centres the button row: width 30 with 22 columns of buttons starts at column 4.
  int x = (width - buttonsColumns) / 2;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    DWORD style = WS_VISIBLE | WS_TABSTOP | (i == defIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
    t.items.push_back({WC_BUTTON, ButtonLabel(buttons[i]), buttons[i], style, du(x, 4), du(rows + 2, 8),
                       du(kButtonColumns, 4), du(1, 8)});
    x += kButtonColumns + 2;
  }

  BoxData data{type, buttons, buttons[defIndex], owner};
  ModalSession session;
  session.kind = ModalKind::MessageBox;
  session.caption = title;
  session.type = type;
  session.buttons = buttons;
  // The session text drops carriage returns, so front ends see lines split by \n only.
  for (wchar_t c : message)
    if (c != L'\r') session.text += c;
  INT_PTR result = RunDialog(t, owner, BoxProc, reinterpret_cast<LPARAM>(&data), nullptr, session);
  if (result <= 0) return BoxCancelAnswer(type);  // the quit message closed it
  return static_cast<int>(result);
}

}  // namespace ce
