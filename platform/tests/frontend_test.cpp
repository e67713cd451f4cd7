// What the terminal shows of the dialogs (one column per 4 horizontal dialog units, one row per 8
// vertical ones), and mouse input turned into clicks, mouse messages and drags.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "ce/ce.h"
#include "ce_testing.h"
#include "frontend/keys.h"
#include "panel/frontend.h"

namespace {

using namespace ce;

std::string Utf8(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) {
    auto u = static_cast<unsigned>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string Picture(int cols = 80, int rows = 25) {
  std::string out;
  for (const auto& line : RenderScreen(cols, rows)) out += Utf8(line) + "\n";
  return out;
}

class FrontEndTest : public ::testing::Test {
 protected:
  FrontEndTest() {
    driver_.OnFailure([](const std::string& f) { ADD_FAILURE() << f; });
    driver_.SetStallLimit(3000);
  }
  ~FrontEndTest() override {
    for (HWND h : made_)
      if (IsWindow(h)) DestroyWindow(h);
  }
  HWND Show(const DialogTemplate& t, DLGPROC proc = nullptr, LPARAM param = 0) {
    HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, proc, param);
    EXPECT_NE(dlg, nullptr);
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    made_.push_back(dlg);
    return dlg;
  }
  ce::testing::TempPanel panel_;
  HeadlessDriver driver_;
  std::vector<HWND> made_;
};

DialogTemplate MainWindow() {
  DialogTemplate t;
  t.caption = L"Backup Restore";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  t.cx = 230;
  t.cy = 190;
  t.items = {
      {WC_STATIC, L"Choose the components to backup:", 1026, WS_VISIBLE, 0, 0, 160, 8},
      {WC_BUTTON, L"Projects", 1010, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 8, 16, 100, 8},
      {WC_BUTTON, L"Operating system configuration", 1004, WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE, 8, 24, 140, 8},
      {WC_BUTTON, L"Run", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 120, 168, 48, 16},
      {WC_BUTTON, L"Back", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 176, 168, 48, 16},
      {WC_STATIC, L"Backup completed.", 1012, WS_VISIBLE | SS_RIGHT, 0, 178, 228, 8},
  };
  return t;
}

TEST_F(FrontEndTest, MainWindowFitsTheTerminal) {
  HWND dlg = Show(MainWindow());
  CheckDlgButton(dlg, 1010, BST_CHECKED);
  CheckDlgButton(dlg, 1004, BST_INDETERMINATE);
  SetFocus(GetDlgItem(dlg, 1010));
  auto lines = RenderScreen(80, 25);
  ASSERT_EQ(lines.size(), 25u);
  // 230 units are 57 columns inside a frame, centred: columns 10 to 68. The 190 units are 24 rows,
  // of which the last holds nothing: it goes, so that the frame with the keys on its bottom border
  // fits 25 rows.
  EXPECT_EQ(Utf8(lines[0]), "          ┌─ Backup Restore ─────────────────────────────────────[x]┐") << Picture();
  EXPECT_EQ(Utf8(lines[1]), "          │Choose the components to backup:                         │");
  EXPECT_EQ(lines[3].substr(11, 14), L"  [x] Projects");
  EXPECT_EQ(lines[4].substr(11, 36), L"  [-] Operating system configuration");
  // 168 units down and 16 high is row 21 and 22 of the client area: the label goes in the first of
  // the two; the default button has angle brackets.
  EXPECT_EQ(lines[22].substr(41), L"<   Run    >  [   Back   ] │");
  // 178 units down is client row 22; the right-aligned status ends at its right edge, 228 units
  // (57 columns) in.
  EXPECT_EQ(lines[23].substr(51), L"Backup completed.│");
  // With boxes shown, Space ticks as well: the longest help with that fits.
  EXPECT_EQ(Utf8(lines[24]), "          └─ Tab move  Space tick/press  Enter OK  Esc cancel ──────┘");
  // A bigger terminal shows the whole window.
  EXPECT_EQ(Utf8(RenderScreen(80, 27)[25]), "          └─ Tab move  Space tick/press  Enter OK  Esc cancel ──────┘");
}

// A window still too tall for the terminal scrolls with the focus; arrows on its border show that
// more lies above or below.
TEST_F(FrontEndTest, TallWindowScrollsWithTheFocus) {
  DialogTemplate t = MainWindow();
  t.items.back().y = 182;  // the status in the last row: nothing to leave out
  HWND dlg = Show(t);
  SetFocus(GetDlgItem(dlg, 1010));
  auto lines = RenderScreen(80, 20);
  EXPECT_NE(lines[0].find(L"Backup Restore"), std::wstring::npos) << Picture(80, 20);
  EXPECT_NE(lines[3].find(L"[ ] Projects"), std::wstring::npos) << Picture(80, 20);
  EXPECT_EQ(lines[18].back(), L'\u25BC') << Picture(80, 20);
  EXPECT_NE(lines[19].find(L"Esc cancel"), std::wstring::npos);
  SetFocus(GetDlgItem(dlg, IDCANCEL));
  lines = RenderScreen(80, 20);
  EXPECT_EQ(lines[1].back(), L'\u25B2') << Picture(80, 20);
  std::wstring all;
  for (const auto& line : lines) all += line + L"\n";
  EXPECT_NE(all.find(L"[   Back   ]"), std::wstring::npos) << Picture(80, 20);
  // A click goes to what is shown there, scrolled or not.
  int row = 0;
  while (row < 20 && lines[static_cast<std::size_t>(row)].find(L"[   Back") == std::wstring::npos) ++row;
  std::vector<std::string> clicked;
  SetWindowLongW(dlg, DWLP_USER, reinterpret_cast<LONG_PTR>(&clicked));
  SetWindowLongW(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(+[](HWND d, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
    if (msg != WM_COMMAND) return FALSE;
    reinterpret_cast<std::vector<std::string>*>(GetWindowLongW(d, DWLP_USER))->push_back(std::to_string(LOWORD(wParam)));
    return TRUE;
  }));
  ASSERT_TRUE(driver_.TouchCell(static_cast<int>(lines[static_cast<std::size_t>(row)].find(L"[   Back")), row, 80, 20));
  EXPECT_EQ(clicked, std::vector<std::string>{"2"});
}

// A page holds a clipping window; inside it a taller dialog moves up by the scroll position.
TEST_F(FrontEndTest, ChildrenAreClippedToTheirParents) {
  DialogTemplate page;
  page.style = WS_POPUP | WS_VISIBLE;
  page.cx = 120;
  page.cy = 64;
  page.items = {{WC_STATIC, L"Header", 1, WS_VISIBLE, 0, 0, 100, 8}};
  HWND dlg = Show(page);
  DialogTemplate clip;
  clip.style = WS_CHILD | WS_VISIBLE;
  clip.y = 16;
  clip.cx = 120;
  clip.cy = 32;
  HWND clipping = CreateDialogIndirectParamW(nullptr, &clip, dlg, nullptr, 0);
  DialogTemplate inner;
  inner.style = WS_CHILD | WS_VISIBLE;
  inner.cx = 120;
  inner.cy = 80;
  for (int i = 0; i < 10; ++i)
    inner.items.push_back({WC_BUTTON, L"Box " + std::to_wstring(i), 100 + i, WS_VISIBLE | BS_AUTOCHECKBOX, 4,
                           static_cast<short>(i * 8), 80, 8});
  HWND components = CreateDialogIndirectParamW(nullptr, &inner, clipping, nullptr, 0);
  ASSERT_NE(components, nullptr);
  // Scrolled by 16 pixels (one row): boxes 1 to 4 show in the clipping window's 4 rows.
  SetWindowPos(components, nullptr, 0, -16, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  auto lines = RenderScreen(40, 12);
  std::vector<std::wstring> shown;
  for (const auto& line : lines)
    if (line.find(L"Box") != std::wstring::npos) shown.push_back(line.substr(line.find(L"["), 9));
  EXPECT_EQ(shown, (std::vector<std::wstring>{L"[ ] Box 1", L"[ ] Box 2", L"[ ] Box 3", L"[ ] Box 4"}));
  EXPECT_NE(lines[2].find(L"Header"), std::wstring::npos) << Picture(40, 12);
  // A click lands on what is shown there: the second row of the clipping window is box 2.
  RECT r{};
  GetWindowRect(dlg, &r);
  driver_.Touch(r.left + 20, r.top + 32 + 16 + 8);
  EXPECT_EQ(IsDlgButtonChecked(components, 102), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(components, 101), BST_UNCHECKED);
}

// The component list of a page sits 30 pixels down, between two rows of cells: a cell shows what
// covers its centre, and a click on the cell goes there, so every row answers a click with the box
// drawn on it (and a long label wraps in a box two rows high).
TEST_F(FrontEndTest, ClickLandsOnTheControlDrawnThere) {
  DialogTemplate page;
  page.style = WS_POPUP | WS_VISIBLE;
  page.cx = 160;
  page.cy = 96;
  HWND dlg = Show(page);
  DialogTemplate clip;
  clip.style = WS_CHILD | WS_VISIBLE;
  clip.cx = 150;
  clip.cy = 64;
  HWND clipping = CreateDialogIndirectParamW(nullptr, &clip, dlg, nullptr, 0);
  SetWindowPos(clipping, nullptr, 0, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  DialogTemplate inner;
  inner.style = WS_CHILD | WS_VISIBLE;
  inner.cx = 150;
  inner.cy = 64;
  inner.items = {
      {WC_BUTTON, L"Group", 100, WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE, 0, 0, 140, 8},
      {WC_BUTTON, L"Autorun", 101, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 8, 128, 8},
      {WC_BUTTON, L"Display (rotation, backlight, color depth, touch settings)", 102,
       WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX | BS_MULTILINE, 12, 16, 128, 16},
      {WC_BUTTON, L"Fonts", 103, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 32, 128, 8},
      {WC_BUTTON, L"Custom registry keys", 104, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 40, 100, 8},
      {WC_BUTTON, L"...", 105, WS_VISIBLE | WS_TABSTOP, 104, 40, 24, 8},
  };
  HWND components = CreateDialogIndirectParamW(nullptr, &inner, clipping, nullptr, 0);
  ASSERT_NE(components, nullptr);
  std::vector<int> pressed;
  SetWindowLongW(components, DWLP_USER, reinterpret_cast<LONG_PTR>(&pressed));
  SetWindowLongW(components, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(+[](HWND d, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
    if (msg != WM_COMMAND) return FALSE;
    reinterpret_cast<std::vector<int>*>(GetWindowLongW(d, DWLP_USER))->push_back(LOWORD(wParam));
    return TRUE;
  }));
  const struct {
    const wchar_t* shown;  // text on the cell that is clicked
    int id;
  } cases[] = {{L"Group", 100},   {L"Autorun", 101}, {L"Display (rotation", 102}, {L"backlight, color", 102},
               {L"Fonts", 103},   {L"Custom", 104},  {L"[... ]", 105}};
  for (const auto& c : cases) {
    auto lines = RenderScreen(80, 25);
    int row = 0;
    std::size_t col = std::wstring::npos;
    for (; row < 25 && (col = lines[static_cast<std::size_t>(row)].find(c.shown)) == std::wstring::npos; ++row) {
    }
    ASSERT_LT(row, 25) << Utf8(c.shown) << "\n" << Picture();
    pressed.clear();
    ASSERT_TRUE(driver_.TouchCell(static_cast<int>(col + 1), row));
    EXPECT_EQ(pressed, std::vector<int>{c.id}) << Utf8(c.shown) << "\n" << Picture();
  }
}

TEST_F(FrontEndTest, BoxAndEditShowTheirText) {
  DialogTemplate t;
  t.caption = L"Details";
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  t.cx = 120;
  t.cy = 40;
  t.items = {{WC_EDIT, L"", 1022, WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0, 48, 32}};
  HWND dlg = Show(t);
  SetDlgItemTextW(dlg, 1022, L"one\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix");
  HWND edit = GetDlgItem(dlg, 1022);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(edit, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 5);
  EXPECT_EQ(si.nPage, 4u);
  SendMessageW(edit, EM_LINESCROLL, 0, 10);  // as far as the last page
  EXPECT_EQ(SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0), 2);
  auto lines = RenderScreen(40, 10);
  std::wstring text;
  for (const auto& line : lines) text += line + L"\n";
  EXPECT_NE(text.find(L"three"), std::wstring::npos) << Picture(40, 10);
  EXPECT_EQ(text.find(L"two"), std::wstring::npos);

  // A message box over the dialog, looked at by a step while it is open: the text with its line
  // breaks, the icon, the buttons with Cancel the default, the caption.
  std::wstring box;
  driver_.Then([&] {
    for (const auto& line : RenderScreen(80, 25)) box += line + L"\n";
    driver_.Click(IDCANCEL);
  });
  EXPECT_EQ(MessageBoxW(dlg, L"The repository contains incompatible components:\n\nCastrel HMI\n\nThe restore has been canceled.",
                        L"Restore", MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2),
            IDCANCEL);
  EXPECT_NE(box.find(L"\u2500 Restore \u2500"), std::wstring::npos) << Utf8(box);
  EXPECT_NE(box.find(L"(!)  The repository contains incompatible components:"), std::wstring::npos) << Utf8(box);
  EXPECT_NE(box.find(L"Castrel HMI"), std::wstring::npos);
  EXPECT_NE(box.find(L"The restore has been canceled."), std::wstring::npos);
  EXPECT_NE(box.find(L"[   OK   ]  < Cancel >"), std::wstring::npos) << Utf8(box);
}

TEST_F(FrontEndTest, DragMovesTheWindowThroughCapture) {
  struct Drag {
    bool dragging = false;
    POINT offset{};
    std::vector<std::string> seen;
  } drag;
  DialogTemplate t = MainWindow();
  t.style |= WS_VISIBLE;
  HWND dlg = Show(t, [](HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    if (msg == WM_INITDIALOG) SetWindowLongW(dlg, DWLP_USER, lParam);
    auto* d = reinterpret_cast<Drag*>(GetWindowLongW(dlg, DWLP_USER));
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    RECT r{};
    GetWindowRect(dlg, &r);
    switch (msg) {
      case WM_LBUTTONDOWN:
        d->seen.push_back("down");
        ClientToScreen(dlg, &p);
        d->offset = POINT{p.x - r.left, p.y - r.top};
        d->dragging = true;
        SetCapture(dlg);
        return TRUE;
      case WM_MOUSEMOVE:
        if (!d->dragging) return TRUE;
        d->seen.push_back("move");
        ClientToScreen(dlg, &p);
        SetWindowPos(dlg, nullptr, p.x - d->offset.x, p.y - d->offset.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
      case WM_LBUTTONUP:
        d->seen.push_back("up");
        d->dragging = false;
        ReleaseCapture();
        return TRUE;
      case WM_COMMAND:
        d->seen.push_back("command " + std::to_string(LOWORD(wParam)));
        return TRUE;
      default:
        return msg == WM_INITDIALOG;
    }
  }, reinterpret_cast<LPARAM>(&drag));
  RECT before{};
  GetWindowRect(dlg, &before);
  // On the heading (a plain static lets the mouse through to the dialog), then far outside it.
  driver_.Press(before.left + 10, before.top + 4);
  driver_.Drag(before.left + 40, before.top + 24);
  driver_.Drag(before.left + 500, before.top + 300);  // the capture keeps the messages coming
  driver_.Release(before.left + 500, before.top + 300);
  RECT after{};
  GetWindowRect(dlg, &after);
  EXPECT_EQ(after.left - before.left, 490);
  EXPECT_EQ(after.top - before.top, 296);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_EQ(drag.seen, (std::vector<std::string>{"down", "move", "move", "up"}));
  EXPECT_EQ(GetCapture(), nullptr);
  // A press on a button released elsewhere is no click, and the dialog hears nothing of it.
  drag.seen.clear();
  RECT run = {};
  GetWindowRect(GetDlgItem(dlg, IDOK), &run);
  driver_.Press(after.left + run.left + 4, after.top + run.top + 4);
  driver_.Release(after.left + 2, after.top + 2);
  EXPECT_EQ(drag.seen, std::vector<std::string>{});
  driver_.Press(after.left + run.left + 4, after.top + run.top + 4);
  driver_.Release(after.left + run.left + 8, after.top + run.top + 8);
  EXPECT_EQ(drag.seen, std::vector<std::string>{"command 1"});
}

// Keys on a window with pages, as the terminal takes them: a page that opens has the focus on its
// first control; Enter presses the focused button, else the page's default one (also from a list
// of boxes inside the page); Escape on a page is its Back, and on the window, or on a page whose
// Back is off, a question before the window closes.
struct PageRoad {
  HWND menu = nullptr, work = nullptr;
  std::vector<std::string> seen;
};

INT_PTR PageRoadProc(HWND d, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongW(d, DWLP_USER, lParam);
    return TRUE;
  }
  auto* road = reinterpret_cast<PageRoad*>(GetWindowLongW(d, DWLP_USER));
  if (msg != WM_COMMAND || !road) return FALSE;
  int id = LOWORD(wParam);
  auto show = [&](HWND hide, HWND shown) {
    ShowWindow(hide, SW_HIDE);
    ShowWindow(shown, SW_SHOW);
  };
  if (d == road->menu && id == 10) show(road->menu, road->work);
  else if (d == road->work && id == IDCANCEL) show(road->work, road->menu);
  else road->seen.push_back((d == road->work ? "work " : d == road->menu ? "menu " : "window ") + std::to_string(id));
  return TRUE;
}

TEST_F(FrontEndTest, KeysWorkThePagesOfAWindow) {
  PageRoad road;
  DialogTemplate main;
  main.caption = L"Backup Restore";
  main.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  main.cx = 230;
  main.cy = 190;
  HWND dlg = Show(main, PageRoadProc, reinterpret_cast<LPARAM>(&road));
  DialogTemplate page;
  page.style = WS_CHILD;
  page.cx = 230;
  page.cy = 180;
  page.items = {{WC_BUTTON, L"Open", 10, WS_VISIBLE | WS_TABSTOP, 10, 10, 80, 16}};
  road.menu = CreateDialogIndirectParamW(nullptr, &page, dlg, PageRoadProc, reinterpret_cast<LPARAM>(&road));
  page.items = {{WC_BUTTON, L"Run", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 10, 150, 60, 16},
                {WC_BUTTON, L"Back", IDCANCEL, WS_VISIBLE | WS_TABSTOP, 80, 150, 60, 16}};
  road.work = CreateDialogIndirectParamW(nullptr, &page, dlg, PageRoadProc, reinterpret_cast<LPARAM>(&road));
  DialogTemplate list;
  list.style = WS_CHILD | WS_VISIBLE;
  list.y = 20;
  list.cx = 200;
  list.cy = 40;
  list.items = {{WC_BUTTON, L"Projects", 100, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 0, 100, 8}};
  HWND boxes = CreateDialogIndirectParamW(nullptr, &list, road.work, nullptr, 0);
  ShowWindow(road.menu, SW_SHOW);
  SetFocus(nullptr);

  EXPECT_EQ(driver_.Focused(), GetDlgItem(road.menu, 10)) << "the window opens on its first control";
  driver_.Key(TerminalKey::Enter);
  ASSERT_TRUE(IsWindowVisible(road.work));
  EXPECT_EQ(driver_.Focused(), GetDlgItem(road.work, IDOK)) << "the page that opened, not the hidden button";
  driver_.Key(TerminalKey::Tab);
  driver_.Key(TerminalKey::Tab);
  EXPECT_EQ(driver_.Focused(), GetDlgItem(boxes, 100));
  driver_.Key(TerminalKey::Space);
  EXPECT_EQ(IsDlgButtonChecked(boxes, 100), BST_CHECKED);
  driver_.Key(TerminalKey::Enter);
  EXPECT_EQ(road.seen, std::vector<std::string>{"work 1"}) << "Enter on a box presses the page's default";
  driver_.Key(TerminalKey::Escape);
  EXPECT_TRUE(IsWindowVisible(road.menu)) << "Escape on a page is its Back";
  EXPECT_EQ(driver_.Focused(), GetDlgItem(road.menu, 10));
  driver_.AnswerNextBox(IDNO, L"Quit ");
  driver_.Key(TerminalKey::Escape);
  // A page whose Back is off leaves Escape to the window.
  driver_.Key(TerminalKey::Enter);
  EnableWindow(GetDlgItem(road.work, IDCANCEL), FALSE);
  driver_.AnswerNextBox(IDNO, L"Quit ");
  driver_.Key(TerminalKey::Escape);
  EXPECT_TRUE(IsWindowVisible(road.work));
  EXPECT_EQ(road.seen, std::vector<std::string>{"work 1"}) << "No keeps the window";
  driver_.AnswerNextBox(IDYES, L"Quit ");
  driver_.Key(TerminalKey::Escape);
  EXPECT_EQ(road.seen, (std::vector<std::string>{"work 1", "window 2"}));
  EXPECT_EQ(driver_.Boxes().size(), 3u);
}

// The file dialog as the terminal shows it: a list longer than its box says which entries it shows
// and marks more above and below; the keys page through it; a long name and a long refusal are not
// cut unseen; a folder's name typed in Save As opens that folder instead of naming the file.
TEST_F(FrontEndTest, FileDialogPagesMarksAndOpensTypedFolders) {
  ASSERT_TRUE(CreateDirectoryW(L"\\MMCMemory\\many", nullptr));
  std::vector<std::wstring> names{L"a repository name far too long for one row of the list of the dialog box.vrp"};
  for (int i = 1; i <= 30; ++i) names.push_back(L"file" + std::wstring(i < 10 ? L"0" : L"") + std::to_wstring(i) + L".vrp");
  for (const auto& name : names)
    CloseHandle(CreateFileW((L"\\MMCMemory\\many\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  detail::ModalSession session;
  session.kind = detail::ModalKind::FileDialog;
  session.file.save = true;
  session.file.title = L"Save As";
  session.file.filters = {{L"Backup files (*.vrp)", {L"*.vrp"}}};
  session.file.defExt = L"vrp";
  session.file.flags = OFN_OVERWRITEPROMPT;
  session.file.initialName = L"2026-12-15";
  detail::FileView view;
  view.folder = L"\\MMCMemory";
  view.name = session.file.initialName;
  view.focus = 1;
  view.Load(session.file);
  auto paint = [&] {
    detail::Screen screen(80, 25);
    detail::PaintFileDialog(screen, session, view);
    return screen.Lines();
  };
  auto shows = [](const std::vector<std::wstring>& lines, const std::wstring& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; });
  };
  auto type = [&](const std::wstring& text) {
    for (wchar_t c : text) detail::FileDialogType(view, c);
    detail::FileDialogKey(session, view, TerminalKey::Enter);
  };
  auto picture = [](const std::vector<std::wstring>& lines) {
    std::string out;
    for (const auto& l : lines) out += Utf8(l) + "\n";
    return out;
  };

  type(L"many");  // replaces the proposed name
  EXPECT_EQ(view.folder, L"\\MMCMemory\\many");
  EXPECT_EQ(view.name, L"2026-12-15") << "the proposal stays the name in the folder opened";
  EXPECT_FALSE(session.fileEnded) << "no file named many.vrp";
  auto lines = paint();
  // "..", the long name and 30 files: 32 entries, 14 of them in the list.
  EXPECT_TRUE(shows(lines, L"1-14 of 32")) << picture(lines);
  EXPECT_TRUE(shows(lines, L"a repository name far too long for one row of the list of the dialo\u2026")) << picture(lines);
  // The list's last row, file12.vrp, has the arrow beside it that tells of more below.
  EXPECT_NE(lines[17].find(L"file12.vrp"), std::wstring::npos) << picture(lines);
  EXPECT_EQ(lines[17][74], L'\u25BC') << picture(lines);
  EXPECT_FALSE(shows(lines, L"\u25B2"));

  // A file the keys reach becomes the name, as a click on it does; ".." leaves the name.
  const struct {
    TerminalKey key;
    const wchar_t* first;  // first row of the list
    const wchar_t* position;
    const wchar_t* name;
  } steps[] = {{TerminalKey::PageDown, L"a repository", L"2-15 of 32", L"file13.vrp"},
               {TerminalKey::PageDown, L"file14.vrp", L"16-29 of 32", L"file27.vrp"},
               {TerminalKey::End, L"file17.vrp", L"19-32 of 32", L"file30.vrp"},
               {TerminalKey::PageUp, L"file16.vrp", L"18-31 of 32", L"file16.vrp"},
               {TerminalKey::PageUp, L"file02.vrp", L"4-17 of 32", L"file02.vrp"},
               {TerminalKey::Home, L"..", L"1-14 of 32", L"file02.vrp"}};
  for (const auto& step : steps) {
    detail::FileDialogKey(session, view, step.key);
    lines = paint();
    EXPECT_NE(lines[4].find(step.first), std::wstring::npos) << picture(lines);
    EXPECT_TRUE(shows(lines, step.position)) << picture(lines);
    EXPECT_EQ(lines[4].find(L"\u25B2") != std::wstring::npos, view.top > 0) << picture(lines);
    EXPECT_EQ(Utf8(view.name), Utf8(step.name));
  }
  EXPECT_EQ(view.focus, 0) << "the keys work the list";

  // Enter on a file of the list chooses it in a save dialog as well: the replace question comes,
  // and No keeps the dialog open on it.
  detail::FileDialogKey(session, view, TerminalKey::Down);
  detail::FileDialogKey(session, view, TerminalKey::Down);
  EXPECT_EQ(Utf8(view.name), "file01.vrp");
  driver_.AnswerNextBox(IDNO, L"\\MMCMemory\\many\\file01.vrp already exists.\nDo you want to replace it?");
  detail::FileDialogKey(session, view, TerminalKey::Enter);
  EXPECT_EQ(driver_.Boxes().size(), 1u) << "Enter chose the file";
  EXPECT_FALSE(session.fileEnded);
  EXPECT_EQ(Utf8(view.message), "\"\\MMCMemory\\many\\file01.vrp\" was not replaced");

  detail::FileDialogKey(session, view, TerminalKey::Tab);
  type(L"\\MMCMemory\\no folder of this name on the panel\\nor one below it either\\backup");
  lines = paint();
  EXPECT_FALSE(session.fileEnded);
  // Wrapped over rows, the whole refusal shows.
  std::wstring all;
  for (const auto& l : lines)
    for (wchar_t c : (l.size() > 6 ? l.substr(6, 68) : L"") + L" ")
      if (c != L' ' || (!all.empty() && all.back() != L' ')) all += c;
  EXPECT_NE(all.find(L"the folder \"\\MMCMemory\\no folder of this name on the panel\\nor one below it either\" does not "
                     L"exist"),
            std::wstring::npos)
      << picture(lines);

  type(L"road");  // replaces the refused name
  EXPECT_TRUE(session.fileEnded);
  EXPECT_EQ(session.chosen, L"\\MMCMemory\\many\\road.vrp");
}

// The terminal front end for real: the demo program on a terminal that tmux plays, read back with
// capture-pane and answered with keys.
class TerminalRun {
 public:
  explicit TerminalRun(const std::string& root)
      : socket_("dialogtest" + std::to_string(::getpid())), exitFile_(root + "/exit.txt") {
    std::string command = "PANEL_UI=terminal PANEL_ROOT=" + root + " ASAN_OPTIONS=detect_leaks=0 " +
                          ce::testing::ProgramPath("dialog_demo") + "; echo $? > " + exitFile_ + "; sleep 60";
    started_ = Tmux("new-session -d -x 80 -y 25 '" + command + "'") == 0;
  }
  ~TerminalRun() { Tmux("kill-server"); }
  bool Started() const { return started_; }
  int Tmux(const std::string& args) {
    std::string line = "tmux -L " + socket_ + " " + args + " >/dev/null 2>&1";
    return std::system(line.c_str());
  }
  std::string Screen() { return Capture(""); }
  // With the attributes as escape sequences (reverse video is "\033[7m").
  std::string Styled() { return Capture(" -e"); }
  std::string Capture(const std::string& options) {
    std::string file = exitFile_ + ".screen";
    std::system(("tmux -L " + socket_ + " capture-pane -p" + options + " > " + file + " 2>/dev/null").c_str());
    return ce::testing::ReadHostFile(file);
  }
  bool WaitFor(const std::string& text, bool shown = true) {
    for (int i = 0; i < 200; ++i) {
      if ((Screen().find(text) != std::string::npos) == shown) return true;
      usleep(50000);
    }
    return false;
  }
  std::string ExitCode() {
    for (int i = 0; i < 200; ++i) {
      std::string code = ce::testing::ReadHostFile(exitFile_);
      if (!code.empty()) return code;
      usleep(50000);
    }
    return "";
  }

 private:
  std::string socket_;
  std::string exitFile_;
  bool started_ = false;
};

TEST(TerminalTest, DemoRunsOnATerminal) {
  if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
  if (access(ce::testing::ProgramPath("dialog_demo").c_str(), X_OK) != 0) GTEST_SKIP() << "dialog_demo is not built";
  ce::testing::TempPanel panel;
  TerminalRun run(panel.root());
  ASSERT_TRUE(run.Started());
  ASSERT_TRUE(run.WaitFor("Dialog demo")) << run.Screen();
  std::string screen = run.Screen();
  EXPECT_NE(screen.find("[x] Display"), std::string::npos) << screen;
  EXPECT_NE(screen.find("[ ] Custom registry keys"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Distribution 1"), std::string::npos) << screen;
  // The keys are on the bottom border; the dialog opens with its first control focused (reversed).
  EXPECT_NE(screen.find("Tab move  Space tick/press  Enter OK  Esc cancel"), std::string::npos) << screen;
  EXPECT_NE(run.Styled().find("\033[7m[x] Operating system"), std::string::npos) << run.Styled();
  // The status animates while the dialog waits for a key.
  EXPECT_TRUE(run.WaitFor("Waiting..")) << run.Screen();
  // Escape on the main window asks first, No by default; Enter keeps the demo. Escape again, Tab
  // to Yes and Space ends it.
  run.Tmux("send-keys Escape");
  ASSERT_TRUE(run.WaitFor("Quit dialog_demo?")) << run.Screen();
  run.Tmux("send-keys Enter");
  EXPECT_TRUE(run.WaitFor("Quit dialog_demo?", false)) << run.Screen();
  EXPECT_NE(run.Screen().find("Dialog demo"), std::string::npos);
  run.Tmux("send-keys Escape");
  ASSERT_TRUE(run.WaitFor("Quit dialog_demo?")) << run.Screen();
  run.Tmux("send-keys Tab");
  run.Tmux("send-keys Space");
  EXPECT_EQ(run.ExitCode(), "0\n");
}

// Without a terminal nobody could answer the demo: it says so and ends, as it does for --help.
TEST(TerminalTest, DemoWithoutATerminalEnds) {
  if (access(ce::testing::ProgramPath("dialog_demo").c_str(), X_OK) != 0) GTEST_SKIP() << "dialog_demo is not built";
  ce::testing::TempPanel panel;
  const std::string demo = "PANEL_ROOT=" + panel.root() + " ASAN_OPTIONS=detect_leaks=0 " +
                           ce::testing::ProgramPath("dialog_demo");
  int status = -1;
  std::string out = ce::testing::RunHostCommand(demo + " --help </dev/null 2>&1", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("usage: dialog_demo", 0), 0u) << out;
  out = ce::testing::RunHostCommand("env -u PANEL_UI " + demo + " </dev/null 2>&1 | cat", &status);
  EXPECT_NE(out.find("dialog_demo: no terminal"), std::string::npos) << out;
  out = ce::testing::RunHostCommand("env -u PANEL_UI " + demo + " </dev/null >/dev/null 2>&1; echo $?");
  EXPECT_EQ(out, "2\n");
}

}  // namespace
