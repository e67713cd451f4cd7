/*
 * Builds the manager's dialog templates in code and registers them: the main window, the menu, the
 * two component-box pages, the clipping page, the backup, restore and details pages, and the timed
 * message box. Positions are in dialog units. Pages are child windows sized to the main window's
 * page area, and the component pages grow with their labels, whose wrapped row counts BoxLabelRows
 * works out.
 */
#include "Templates.h"

#include <algorithm>

#include "ComponentsDlgCommon.h"
#include "ce/ce.h"

using namespace ce;

namespace {

constexpr DWORD kButton = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kDefButton = WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD kCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD kGroupCheck = WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE;
constexpr DWORD kText = WS_VISIBLE | SS_LEFT;
// Pages are child windows hosted in the main window, not top-level dialogs.
constexpr DWORD kPage = WS_CHILD | DS_CONTROL;

// Page area of the main window, in dialog units (a terminal row is 8 units, a column 4).
constexpr short kPageWidth = 230;
constexpr short kPageHeight = 176;

DialogTemplate Main() {
  DialogTemplate t;
  t.id = tmpl::kMain;
  t.caption = L"Backup Restore";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME;
  t.cx = 230;
  t.cy = 190;
  // The status line sits below the 176-unit page area, at y 178 of the 190-unit window.
  t.items = {{WC_STATIC, L"", ctl::kStatus, kText, 4, 178, 222, 8}};
  return t;
}

DialogTemplate Menu() {
  DialogTemplate t;
  t.id = tmpl::kMenu;
  t.style = kPage;
  t.cx = kPageWidth;
  t.cy = kPageHeight;
  t.items = {
      {WC_STATIC,
       L"A system clone is a low level snapshot of the operating system, installed applications and settings.",
       IDC_STATIC, kText, 4, 8, 222, 24},
      {WC_BUTTON, L"Create a new system clone snapshot", ctl::kCreateClone, kButton, 16, 40, 198, 16},
      {WC_BUTTON, L"Restore a saved system clone snapshot", ctl::kRestoreClone, kButton, 16, 64, 198, 16},
      {WC_STATIC, L"Alternatively, you can backup and restore only certain features.", IDC_STATIC, kText, 4, 96,
       222, 16},
      {WC_BUTTON, L"Backup features into a .VRP repository", ctl::kBackupFeatures, kButton, 16, 120, 198, 16},
      {WC_BUTTON, L"Restore features from a saved .VRP repository", ctl::kRestoreFeatures, kButton, 16, 144, 198, 16},
      {WC_STATIC, L"", ctl::kVersionLabel, WS_VISIBLE | SS_RIGHT, 120, 168, 106, 8},
  };
  return t;
}

}  // namespace

short BoxLabelRows(const std::wstring& label, int width) {
  // Columns left after the mark's 4: e.g. width 214 gives 214 / 4 - 4 = 49; at least 1, however
  // narrow.
  const std::size_t room = static_cast<std::size_t>(std::max(1, width / 4 - 4));
  short rows = 1;
  std::size_t line = 0;
  for (std::size_t at = 0; at < label.size();) {
    std::size_t end = label.find(L' ', at);
    std::size_t word = (end == std::wstring::npos ? label.size() : end) - at;
    // Words break only at spaces and are never split: a word longer than the room takes a row of
    // its own, and the first word of a row never wraps. E.g. room 1 and "ab cd": "ab" fills row 1,
    // and "cd" needs 2 + 1 + 2 > 1, so it starts row 2.
    if (line && line + 1 + word > room) {
      ++rows;
      line = 0;
    }
    line += (line ? 1 : 0) + word;
    at = end == std::wstring::npos ? label.size() : end + 1;
  }
  // An empty label still gets one row.
  return rows;
}

namespace {

// The boxes of both component dialogs, one per terminal row; a label longer than its row gets two.
std::vector<DialogItemTemplate> ComponentBoxes(bool withFileButton) {
  auto label = [](int id) { return ComponentsDlgCommon::BoxLabel(id); };
  std::vector<DialogItemTemplate> items;
  short y = 0;
  auto add = [&](int id, short x, DWORD style) {
    // The box width leaves 16 units of the page, e.g. 202 for an indented box at x 12 and 214 at x
    // 0.
    const short width = static_cast<short>(kPageWidth - 16 - x);
    const short rows = BoxLabelRows(label(id), width);
    // A wrapped label gets BS_MULTILINE and 8 units per row; y then moves past it so the next box
    // starts below.
    items.push_back({WC_BUTTON, label(id), id, rows > 1 ? style | BS_MULTILINE : style, x, y, width,
                     static_cast<short>(8 * rows)});
    y = static_cast<short>(y + 8 * rows);
  };
  add(box::kOsConfigurationGroup, 0, kGroupCheck);
  for (int id : {box::kAutorun, box::kDisplay, box::kFonts, box::kGeneral, box::kLocale, box::kNetworkAdapters,
                 box::kPrinters, box::kSerialPort, box::kTime})
    add(id, 12, kCheck);
  add(box::kHmiGroup, 0, kGroupCheck);
  add(box::kHmi, 12, kCheck);
  add(box::kHmiProjects, 12, kCheck);
  add(box::kTessaryn, 0, kCheck);
  add(box::kOsImage, 0, kCheck);
  add(box::kMpiServer, 0, kCheck);
  add(box::kCodesys, 0, kCheck);
  // The custom-keys box is fixed at 150 units and one row, leaving room for the file button at x
  // 160 on the same row.
  items.push_back({WC_BUTTON, label(box::kCustomRegistryKeys), box::kCustomRegistryKeys, kCheck, 0, y, 150, 8});
  if (withFileButton)
    items.push_back({WC_BUTTON, L"...", box::kCustomRegistryFile, kButton | WS_DISABLED, 160, y, 24, 8});
  return items;
}

DialogTemplate Components(int id, bool withFileButton) {
  DialogTemplate t;
  t.id = id;
  t.style = kPage;
  t.cx = kPageWidth - 16;
  t.items = ComponentBoxes(withFileButton);
  // The height follows the last row: the custom-keys row's y plus its 8 units and 8 more, so
  // longer labels make a taller page.
  t.cy = static_cast<short>(t.items.back().y + 16);
  return t;
}

// The clipping window sits 30 pixels (15 units) below the page's top, above Run and Back.
DialogTemplate Clipping() {
  DialogTemplate t;
  t.id = tmpl::kClipping;
  t.style = kPage;
  t.cx = kPageWidth - 16;
  // Matches the 128-unit height of the scroll bar on the backup and restore pages.
  t.cy = 128;
  return t;
}

DialogTemplate BackupPage() {
  DialogTemplate t;
  t.id = tmpl::kBackupPage;
  t.style = kPage;
  t.cx = kPageWidth;
  t.cy = kPageHeight;
  t.items = {
      {WC_STATIC, L"Choose the components to backup:", ctl::kBackupHeading, kText, 4, 0, 222, 8},
      {WC_SCROLLBAR, L"", ctl::kScrollBar, WS_VISIBLE | SBS_VERT, kPageWidth - 12, 16, 8, 128},
      {WC_BUTTON, L"Run", IDOK, kDefButton, 40, 152, 60, 16},
      {WC_BUTTON, L"Back", IDCANCEL, kButton, 130, 152, 60, 16},
  };
  return t;
}

DialogTemplate RestorePage() {
  DialogTemplate t;
  t.id = tmpl::kRestorePage;
  t.style = kPage;
  t.cx = kPageWidth;
  t.cy = kPageHeight;
  t.items = {
      {WC_STATIC, L"Choose the components to restore:", ctl::kRestoreHeading, kText, 4, 0, 222, 8},
      {WC_SCROLLBAR, L"", ctl::kScrollBar, WS_VISIBLE | SBS_VERT, kPageWidth - 12, 16, 8, 128},
      {WC_BUTTON, L"Run", IDOK, kDefButton, 8, 152, 60, 16},
      {WC_BUTTON, L"Details", ctl::kDetailsButton, kButton, 84, 152, 60, 16},
      {WC_BUTTON, L"Back", IDCANCEL, kButton, 160, 152, 60, 16},
  };
  return t;
}

DialogTemplate Details() {
  DialogTemplate t;
  t.id = tmpl::kDetails;
  t.style = kPage;
  t.cx = kPageWidth;
  t.cy = kPageHeight;
  t.items = {
      {WC_EDIT, L"", ctl::kDetailsText, WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL, 4, 0,
       222, 144},
      // Back is the page's only button: Enter presses it wherever the focus is.
      {WC_BUTTON, L"Back", IDCANCEL, kDefButton, 85, 152, 60, 16},
  };
  return t;
}

DialogTemplate TimedBox() {
  DialogTemplate t;
  t.id = tmpl::kTimedBox;
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE | DS_MODALFRAME;
  // Room for the longest message (five lines at 64 columns) and the count-down text with its number.
  t.cx = 264;
  t.cy = 112;
  // Yes and No share the OK button's row, and the dialog shows either OK or the pair. OK is
  // centred: 102 + 30 = 132, half of 264.
  t.items = {
      {WC_STATIC, L"", ctl::kTimedMessage, kText, 4, 8, 256, 48},
      {WC_STATIC, L"", ctl::kTimedCountdown, kText, 4, 64, 256, 16},
      {WC_BUTTON, L"OK", IDOK, kDefButton, 102, 88, 60, 16},
      {WC_BUTTON, L"Yes", ctl::kTimedYes, kButton, 62, 88, 60, 16},
      {WC_BUTTON, L"No", ctl::kTimedNo, kButton, 142, 88, 60, 16},
  };
  return t;
}

}  // namespace

// Each call registers all nine templates again, which ShowTimedMessageBox does before every box.
void RegisterManagerTemplates() {
  for (const DialogTemplate& t : {Main(), Menu(), Components(tmpl::kComponentsBackup, true),
                                  Components(tmpl::kComponentsRestore, false), Clipping(), BackupPage(),
                                  RestorePage(), Details(), TimedBox()})
    RegisterDialogTemplate(t);
}
