// What every page of the main window shares: the component list that scrolls inside its clipping
// window, and the drag of the whole window from anywhere on a page.
#include <gtest/gtest.h>

#include <functional>

#include "CommandLine.h"
#include "ComponentsDlgCommon.h"
#include "MainDlg.h"
#include "Templates.h"
#include "manager_fixture.h"

namespace {

using namespace ce;
using manager_testing::ManagerTest;

class PagesTest : public ManagerTest {
 protected:
  void RunMain() {
    CMainDlg dialog(CommandLine(L""), GetManagerExePath());
    main_ = &dialog;
    driver_.Then([this] { driver_.Cancel(); });
    dialog.DoModal(nullptr);
    main_ = nullptr;
  }
  // Where a window lies on the screen (child windows have no frame).
  static RECT Rect(HWND window) {
    RECT r{};
    if (GetParent(window) == nullptr) {
      GetWindowRect(window, &r);
      return r;
    }
    GetClientRect(window, &r);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    return RECT{origin.x, origin.y, origin.x + r.right, origin.y + r.bottom};
  }
  CMainDlg* main_ = nullptr;
};

// Each scroll message moves the list to where the bar now is, clamped to the bar's range: the
// thumb released at 1, 2, 3, 40, a line down and up, far beyond the end, back to the top.
TEST_F(PagesTest, ComponentListFollowsTheScrollBar) {
  struct Step {
    WORD code;
    int position;
    int expected;  // the list's top relative to the clipping window; kEnd: minus the bar's last position
  };
  constexpr int kEnd = 1;
  const Step steps[] = {{SB_THUMBPOSITION, 1, -1},  {SB_THUMBPOSITION, 2, -2},   {SB_THUMBPOSITION, 3, -3},
                        {SB_THUMBPOSITION, 40, -40}, {SB_LINEDOWN, 0, -41},       {SB_LINEUP, 0, -40},
                        {SB_PAGEDOWN, 0, -41},       {SB_THUMBPOSITION, 30000, kEnd}, {SB_THUMBPOSITION, 0, 0},
                        {SB_LINEUP, 0, 0}};
  for (const int page : {PageHost::kBackupPage, PageHost::kRestorePage}) {
    SCOPED_TRACE(page == PageHost::kBackupPage ? "backup page" : "restore page");
    std::vector<int> tops, expected;
    int end = 0;
    driver_.Then([&] {
      main_->ShowPage(page);
      CComponentListPage& list =
          page == PageHost::kBackupPage ? static_cast<CComponentListPage&>(main_->BackupPage()) : main_->RestorePage();
      HWND components = page == PageHost::kBackupPage ? main_->BackupPage().ComponentsDlg().Handle()
                                                       : main_->RestorePage().ComponentsDlg().Handle();
      HWND bar = GetDlgItem(list.Handle(), ctl::kScrollBar);
      for (const Step& step : steps) {
        SendMessageW(list.Handle(), WM_VSCROLL, MAKEWPARAM(step.code, static_cast<WORD>(step.position)),
                     reinterpret_cast<LPARAM>(bar));
        tops.push_back(Rect(components).top - Rect(list.ClippingWindow()).top);
        if (step.expected == kEnd) end = GetScrollPos(bar, SB_CTL);
        expected.push_back(step.expected == kEnd ? -end : step.expected);
      }
    });
    RunMain();
    EXPECT_GT(end, 41) << "the list is taller than its window";
    EXPECT_LT(end, 30000);
    EXPECT_EQ(tops, expected);
  }
}

// A drag that starts on a page, or on the component list inside it, moves the main window.
TEST_F(PagesTest, TheWindowDragsFromAnyPage) {
  struct Case {
    const char* what;
    int page;
    std::function<POINT(CMainDlg&)> point;  // a spot with no control of its own
  };
  const Case cases[] = {
      {"menu", PageHost::kMenuPage,
       [](CMainDlg& main) {
         RECT button = Rect(GetDlgItem(main.Menu().Handle(), ctl::kCreateClone));
         return POINT{button.left - 2, button.top + 1};
       }},
      {"backup page, between Run and Back", PageHost::kBackupPage,
       [](CMainDlg& main) {
         RECT run = Rect(GetDlgItem(main.BackupPage().Handle(), IDOK));
         return POINT{run.right + 4, run.top + 1};
       }},
      {"component list, beside the last box", PageHost::kRestorePage,
       [](CMainDlg& main) {
         // The last row shows once the list is scrolled to its end.
         HWND bar = GetDlgItem(main.RestorePage().Handle(), ctl::kScrollBar);
         SendMessageW(main.RestorePage().Handle(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 30000),
                      reinterpret_cast<LPARAM>(bar));
         RECT last = Rect(GetDlgItem(main.RestorePage().ComponentsDlg().Handle(), box::kCustomRegistryKeys));
         return POINT{last.right + 2, last.top + 1};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RECT before{}, after{};
    driver_.Then([&] {
      main_->ShowPage(c.page);
      const POINT at = c.point(*main_);
      before = Rect(main_->Handle());
      driver_.Press(at.x, at.y);
      driver_.Drag(at.x + 15, at.y + 7);
      driver_.Release(at.x + 15, at.y + 7);
      after = Rect(main_->Handle());
    });
    RunMain();
    EXPECT_EQ(after.left - before.left, 15);
    EXPECT_EQ(after.top - before.top, 7);
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "moved, not resized";
  }
}

// The road by keys alone: every page opens with the focus on its first control (the default
// button where there is one), Enter presses it, Escape on a page goes back and on the menu asks
// before quitting; a page opened again starts at the top of its list, however far the last one
// was scrolled.
TEST_F(PagesTest, KeysWalkThePages) {
  struct Seen {
    int page;
    HWND focus;
  };
  std::vector<Seen> seen;
  std::vector<HWND> expected;
  int scrolledTo = 0, reopenedAt = -1, listEnd = -1;
  driver_.Then([&] {
    auto note = [&] { seen.push_back({main_->CurrentPage(), driver_.Focused()}); };
    CBackupDlg& backup = main_->BackupPage();
    HWND bar = GetDlgItem(backup.Handle(), ctl::kScrollBar);
    HWND menuFirst = GetDlgItem(main_->Menu().Handle(), ctl::kCreateClone);
    note();
    driver_.Key(TerminalKey::Tab);
    driver_.Key(TerminalKey::Tab);
    driver_.Key(TerminalKey::Enter);  // Backup features
    note();
    // Down to the list's last box, which scrolls into view.
    HWND last = GetDlgItem(backup.ComponentsDlg().Handle(), box::kCustomRegistryKeys);
    for (int i = 0; i < 40 && driver_.Focused() != last; ++i) driver_.Key(TerminalKey::Tab);
    scrolledTo = GetScrollPos(bar, SB_CTL);
    SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(bar, SB_CTL, &si);
    listEnd = si.nMax - static_cast<int>(si.nPage) + 1;
    driver_.Key(TerminalKey::Escape);
    note();
    driver_.Key(TerminalKey::Enter);  // Backup features again: the menu's focus came back to it
    note();
    reopenedAt = GetScrollPos(bar, SB_CTL);
    driver_.Key(TerminalKey::Escape);
    main_->ShowPage(PageHost::kRestorePage);  // as after a load
    main_->ShowDetails(L"WinCEOSImage ---\n");
    note();
    driver_.Key(TerminalKey::Enter);  // Back, the details page's only button
    note();
    driver_.Key(TerminalKey::Escape);
    note();
    driver_.AnswerNextBox(IDNO, L"Quit ");
    driver_.Key(TerminalKey::Escape);
    note();
    // Back on the menu, the focus is on the button that opened the page left.
    HWND opener = GetDlgItem(main_->Menu().Handle(), ctl::kBackupFeatures);
    expected = {menuFirst,
                GetDlgItem(backup.Handle(), IDOK),
                opener,
                GetDlgItem(backup.Handle(), IDOK),
                GetDlgItem(main_->DetailsPage().Handle(), ctl::kDetailsText),
                GetDlgItem(main_->RestorePage().Handle(), IDCANCEL),  // Run and Details are off before a load
                opener,
                opener};
  });
  RunMain();
  const int pages[] = {PageHost::kMenuPage,    PageHost::kBackupPage,  PageHost::kMenuPage, PageHost::kBackupPage,
                       PageHost::kDetailsPage, PageHost::kRestorePage, PageHost::kMenuPage, PageHost::kMenuPage};
  ASSERT_EQ(seen.size(), std::size(pages));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    EXPECT_EQ(seen[i].page, pages[i]);
    EXPECT_EQ(seen[i].focus, expected[i]);
  }
  EXPECT_GT(scrolledTo, 0);
  EXPECT_EQ(scrolledTo, listEnd) << "the last box takes the list to its end";
  EXPECT_EQ(reopenedAt, 0);
  EXPECT_EQ(driver_.Boxes().size(), 1u);
}

// The keys on the bottom border offer Space to tick only on a page that shows boxes.
TEST_F(PagesTest, SpaceTicksOnlyWhereABoxIs) {
  std::wstring menu, backup;
  auto bottom = [] {
    std::wstring all;
    for (const auto& line : RenderScreen(80, 25))
      if (line.find(L"Tab move") != std::wstring::npos) all += line;
    return all;
  };
  driver_.Then([&] {
    menu = bottom();
    driver_.Key(TerminalKey::Tab);
    driver_.Key(TerminalKey::Tab);
    driver_.Key(TerminalKey::Enter);  // Backup features
    backup = bottom();
    driver_.Key(TerminalKey::Escape);
  });
  RunMain();
  EXPECT_NE(menu.find(L"Space press"), std::wstring::npos) << ce::WideToUtf8(menu);
  EXPECT_NE(backup.find(L"Space tick/press"), std::wstring::npos) << ce::WideToUtf8(backup);
}

// The close box ends the window as Escape does: after the same question, No keeping it. Left with a
// restore recorded for after the reboot, the quit says so before the window goes.
TEST_F(PagesTest, TheCloseBoxAsksAsEscapeAndAPendingRestoreIsToldAtTheQuit) {
  bool keptAfterNo = false;
  RestoreRecord* pending = nullptr;
  CMainDlg dialog(CommandLine(L""), GetManagerExePath());
  main_ = &dialog;
  driver_.Then([&] {
    // The "[x]" at the end of the caption's row.
    const std::vector<std::wstring> lines = RenderScreen(80, 25);
    int row = 0, column = -1;
    for (; row < static_cast<int>(lines.size()); ++row)
      if (lines[row].find(L"Backup Restore") != std::wstring::npos) {
        column = static_cast<int>(lines[row].rfind(L"[x]"));
        break;
      }
    ASSERT_GE(column, 0);
    driver_.AnswerNextBox(IDNO, L"Quit ");
    ASSERT_TRUE(driver_.TouchCell(column + 1, row));
    keptAfterNo = IsWindowVisible(main_->Handle()) != FALSE;
    RestoreRecord record;
    record.inProgress = true;
    record.repositoryPath = L"\\SDMemory\\features.vrp";
    record.components = {L"CoDeSys"};
    pending = &ManagerConfig::Instance().AddRestoreRecord(record);
    driver_.AnswerNextBox(IDYES, L"Quit ");
    driver_.AnswerNextBox(IDOK, L"The restore is not complete: the rest of it follows after the next reboot of the panel.");
    driver_.TouchCell(column + 1, row);
  });
  const ce::INT_PTR result = dialog.DoModal(nullptr);
  main_ = nullptr;
  ManagerConfig::Instance().RemoveRestoreRecord(pending);
  EXPECT_TRUE(keptAfterNo);
  EXPECT_EQ(result, 0) << "a quit by the technician";
  const auto boxes = driver_.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].type & MB_DEFMASK, static_cast<UINT>(MB_DEFBUTTON2)) << "No by default, as for Escape";
  EXPECT_EQ(boxes[2].type & MB_TYPEMASK, static_cast<UINT>(MB_OK));
}

}  // namespace
