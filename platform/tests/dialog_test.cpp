// Dialogs driven headless: templates, modal and modeless dialogs, check boxes, message boxes, file
// dialogs, scroll bars, nested modal loops and touches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <thread>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/frontend.h"
#include "panel/input.h"

namespace {

using namespace ce;

// A template with a three-state group box header (1004) over three items, one more box (1022),
// OK and Cancel.
DialogTemplate GroupTemplate() {
  DialogTemplate t;
  t.id = 501;
  t.caption = L"Components";
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  t.cx = 200;
  t.cy = 120;
  t.items = {
      {WC_BUTTON, L"", 100, WS_VISIBLE | BS_GROUPBOX, 4, 4, 150, 60},
      {WC_BUTTON, L"Operating system configuration", 1004, WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE, 8, 4, 140, 10},
      {WC_BUTTON, L"Autorun", 1006, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 16, 100, 10},
      {WC_BUTTON, L"Display", 1015, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 28, 100, 10},
      {WC_BUTTON, L"Fonts", 1024, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 12, 40, 100, 10},
      {WC_BUTTON, L"Custom registry keys", 1022, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 8, 70, 100, 10},
      {WC_BUTTON, L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 40, 100, 40, 12},
      {WC_BUTTON, L"Cancel", IDCANCEL, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 100, 100, 40, 12},
  };
  return t;
}

// The group logic a program builds on the boxes: a click on the header sets every enabled item to
// the inverted group value; a click on an item recomputes the header (0 none, 1 all, 2 mixed).
struct Group {
  std::vector<int> items{1006, 1015, 1024};
  bool value = true;
  std::vector<std::string> seen;
  UINT Compute(HWND dlg) {
    UINT first = IsDlgButtonChecked(dlg, items[0]);
    for (int id : items)
      if (IsDlgButtonChecked(dlg, id) != first) return BST_INDETERMINATE;
    value = first == BST_CHECKED;
    return first;
  }
};

INT_PTR GroupProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* g = reinterpret_cast<Group*>(GetWindowLongW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongW(dlg, DWLP_USER, lParam);
      g = reinterpret_cast<Group*>(lParam);
      for (int id : g->items) CheckDlgButton(dlg, id, BST_CHECKED);
      CheckDlgButton(dlg, 1004, BST_CHECKED);
      EnableWindow(GetDlgItem(dlg, 1015), FALSE);
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      g->seen.push_back(std::to_string(id));
      if (id == 1004) {
        g->value = !g->value;
        for (int item : g->items)
          if (IsWindowEnabled(GetDlgItem(dlg, item))) CheckDlgButton(dlg, item, g->value ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(dlg, 1004, g->Compute(dlg));
      } else if (id == 1006 || id == 1015 || id == 1024) {
        CheckDlgButton(dlg, 1004, g->Compute(dlg));
      } else if (id == IDOK || id == IDCANCEL) {
        EndDialog(dlg, id == IDOK ? 10 + static_cast<int>(IsDlgButtonChecked(dlg, 1004)) : 0);
      }
      return TRUE;
    }
    default:
      return FALSE;
  }
}

class DialogTest : public ::testing::Test {
 protected:
  DialogTest() {
    driver_.OnFailure([this](const std::string& f) { failures_.push_back(f); });
    driver_.SetStallLimit(3000);
  }
  ~DialogTest() override {
    ExpectNoFailures();
    driver_.OnFailure([](const std::string& f) { ADD_FAILURE() << f; });
  }
  void ExpectNoFailures() {
    for (const auto& f : failures_) ADD_FAILURE() << f;
    failures_.clear();
  }
  ce::testing::TempPanel panel_;
  HeadlessDriver driver_;
  std::vector<std::string> failures_;
};

TEST_F(DialogTest, ThreeStateGroupFollowsItsItems) {
  RegisterDialogTemplate(GroupTemplate());
  Group group;
  UINT afterItem = 99, afterHeader = 99, disabledItem = 99, afterSecondHeader = 99;
  driver_.Then([&] {
    // Unticking one item makes the header mixed.
    ASSERT_TRUE(driver_.SetCheck(1006, BST_UNCHECKED));
    afterItem = driver_.Check(1004);
    // The header click inverts the group value: the enabled items go off, the disabled one stays on.
    ASSERT_TRUE(driver_.Click(1004));
    afterHeader = driver_.Check(1004);
    disabledItem = driver_.Check(1015);
    // A disabled box cannot be clicked.
    EXPECT_FALSE(driver_.Click(1015));
    // And back: every enabled item on, so the whole group is ticked again.
    ASSERT_TRUE(driver_.Click(1004));
    afterSecondHeader = driver_.Check(1004);
  });
  driver_.Then([&] { driver_.Click(IDOK); });
  INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(501), nullptr, GroupProc, reinterpret_cast<LPARAM>(&group));
  EXPECT_EQ(afterItem, BST_INDETERMINATE);
  EXPECT_EQ(afterHeader, BST_INDETERMINATE);
  EXPECT_EQ(disabledItem, BST_CHECKED);
  EXPECT_EQ(afterSecondHeader, BST_CHECKED);
  EXPECT_EQ(result, 11);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("disabled"), std::string::npos) << failures_[0];
  failures_.clear();
  EXPECT_EQ(group.seen, (std::vector<std::string>{"1006", "1004", "1004", "1"}));
  EXPECT_EQ(driver_.Pending(), 0u);
}

TEST_F(DialogTest, CheckBoxesKeepTheirKindsStates) {
  DialogTemplate t = GroupTemplate();
  t.style &= ~WS_VISIBLE;
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0);
  ASSERT_NE(dlg, nullptr);
  ShowWindow(dlg, SW_SHOW);
  SetActiveWindow(dlg);
  // An automatic three-state box goes round cleared, ticked, mixed; a two-state one has no mixed.
  std::vector<UINT> cycle;
  for (int i = 0; i < 4; ++i) {
    driver_.Click(1004);
    cycle.push_back(IsDlgButtonChecked(dlg, 1004));
  }
  EXPECT_EQ(cycle, (std::vector<UINT>{BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED, BST_CHECKED}));
  CheckDlgButton(dlg, 1022, BST_INDETERMINATE);
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1022), BST_CHECKED);
  EXPECT_FALSE(driver_.SetCheck(1022, BST_INDETERMINATE));
  EXPECT_TRUE(driver_.SetCheck(1022, BST_UNCHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dlg, 1022), BST_UNCHECKED);
  // Hidden controls are not found by the driver; the group frame is no button.
  ShowWindow(GetDlgItem(dlg, 1022), SW_HIDE);
  EXPECT_FALSE(driver_.Click(1022));
  EXPECT_FALSE(driver_.Click(100));
  EXPECT_EQ(failures_.size(), 3u);
  failures_.clear();
  DestroyWindow(dlg);
}

TEST_F(DialogTest, MessageBoxesAnswerWithTheirButtons) {
  constexpr int kEscape = HeadlessDriver::kCancelCommand;
  struct Case {
    UINT type;
    int answer;
    int expected;
  };
  const Case cases[] = {
      {MB_OK | MB_ICONINFORMATION, IDOK, IDOK},
      {MB_OK, kEscape, IDOK},
      {MB_YESNO | MB_ICONEXCLAMATION, IDNO, IDNO},
      {MB_YESNO, kEscape, IDNO},
      {0x131, IDOK, IDOK},  // OK and Cancel, exclamation icon, Cancel the default button
      {0x131, kEscape, IDCANCEL},
      {MB_YESNOCANCEL | MB_DEFBUTTON2, IDCANCEL, IDCANCEL},
      {MB_YESNOCANCEL, IDYES, IDYES},
  };
  for (const auto& c : cases) {
    driver_.AnswerNextBox(c.answer, L"in progress");
    int got = MessageBoxW(nullptr, L"An operation is in progress.\r\nAre you sure you want to quit now?", L"Vestrum", c.type);
    EXPECT_EQ(got, c.expected) << std::hex << c.type;
  }
  ExpectNoFailures();
  auto boxes = driver_.Boxes();
  ASSERT_EQ(boxes.size(), std::size(cases));
  EXPECT_EQ(boxes[0].text, L"An operation is in progress.\nAre you sure you want to quit now?");
  EXPECT_EQ(boxes[4].caption, L"Vestrum");
  EXPECT_EQ(boxes[4].type, 0x131u);
  // No known button set: no box at all.
  EXPECT_EQ(MessageBoxW(nullptr, L"x", L"y", 0x7), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(DialogTest, SurprisesFailAndCloseTheBox) {
  // Nothing expects this box: a failure, and the box goes with its cancel answer.
  EXPECT_EQ(MessageBoxW(nullptr, L"Backup error.", L"Error", MB_OK | MB_ICONERROR), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, L"Replace it?", L"Custom registry file", MB_YESNO), IDNO);
  // A box with other text than expected, and an answer the box has no button for.
  driver_.AnswerNextBox(IDYES, L"Backup completed.");
  EXPECT_EQ(MessageBoxW(nullptr, L"Backup error.", L"Error", MB_YESNO), IDNO);
  driver_.AnswerNextBox(IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, L"Backup error.", L"Error", MB_OK), IDOK);
  ASSERT_EQ(failures_.size(), 4u);
  EXPECT_EQ(failures_[0], "unexpected message box \"Error\": \"Backup error.\"");
  EXPECT_NE(failures_[2].find("does not show \"Backup completed.\""), std::string::npos) << failures_[2];
  EXPECT_NE(failures_[3].find("has no button Yes"), std::string::npos) << failures_[3];
  failures_.clear();
}

// An outer modal dialog whose handler opens an inner one; a worker thread posts to the outer dialog
// while the inner one runs, and a timer of the outer dialog keeps ticking.
struct Nested {
  std::atomic<int> ticks{0};
  std::atomic<int> posted{0};
  std::vector<std::string> order;
  std::thread worker;
  bool innerRan = false;
};

DialogTemplate SimpleTemplate(int id, const wchar_t* caption) {
  DialogTemplate t;
  t.id = id;
  t.caption = caption;
  t.style = WS_POPUP | WS_CAPTION | WS_VISIBLE;
  t.cx = 120;
  t.cy = 60;
  t.items = {{WC_STATIC, L"", 1012, WS_VISIBLE, 4, 4, 100, 8},
             {WC_BUTTON, L"Run", 1002, WS_VISIBLE | WS_TABSTOP, 4, 40, 40, 12},
             {WC_BUTTON, L"OK", IDOK, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 60, 40, 40, 12}};
  return t;
}

INT_PTR InnerProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) EndDialog(dlg, 7);
  return msg == WM_INITDIALOG || msg == WM_COMMAND;
}

INT_PTR OuterProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* n = reinterpret_cast<Nested*>(GetWindowLongW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongW(dlg, DWLP_USER, lParam);
      SetTimer(dlg, 1, 20, nullptr);
      return TRUE;
    case WM_TIMER:
      n->ticks++;
      return TRUE;
    case WM_USER + 2:
      n->posted++;
      n->order.push_back("posted " + std::to_string(wParam));
      SetDlgItemTextW(dlg, 1012, L"Backup completed.");
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == 1002) {
        n->worker = std::thread([dlg] { PostMessageW(dlg, WM_USER + 2, 5, 0); });
        n->order.push_back("inner " + std::to_string(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(602), dlg, InnerProc, 0)));
        n->innerRan = true;
      } else if (LOWORD(wParam) == IDOK) {
        EndDialog(dlg, 1);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

TEST_F(DialogTest, NestedModalLoopKeepsDispatching) {
  RegisterDialogTemplate(SimpleTemplate(601, L"Outer"));
  RegisterDialogTemplate(SimpleTemplate(602, L"Inner"));
  Nested n;
  HWND outer = nullptr;
  bool outerDisabled = false;
  driver_.Then([&] {
    outer = GetActiveWindow();
    driver_.Click(1002);  // runs the inner dialog; the steps below run inside its loop
  });
  int ticksAtInner = 0;
  driver_.Then([&] { ticksAtInner = n.ticks; });
  driver_.WaitUntil([&] { return n.posted > 0 && n.ticks >= ticksAtInner + 3; });
  driver_.Then([&] {
    outerDisabled = !IsWindowEnabled(outer);
    // The owner is disabled while the inner dialog runs: its controls are out of reach.
    EXPECT_EQ(FindWindowW(nullptr, L"Inner") != nullptr, true);
    driver_.Click(IDOK);  // the inner one's OK
  });
  driver_.WaitUntil([&] { return n.innerRan; });
  driver_.Then([&] {
    EXPECT_EQ(driver_.Text(1012), L"Backup completed.");
    driver_.Click(IDOK);
  });
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(601), nullptr, OuterProc, reinterpret_cast<LPARAM>(&n)), 1);
  n.worker.join();
  EXPECT_TRUE(outerDisabled);
  EXPECT_EQ(n.order, (std::vector<std::string>{"posted 5", "inner 7"}));
  ExpectNoFailures();
}

TEST_F(DialogTest, QuitEndsEveryModalLoopAndStaysQueued) {
  RegisterDialogTemplate(SimpleTemplate(601, L"Outer"));
  RegisterDialogTemplate(SimpleTemplate(602, L"Inner"));
  Nested n;
  driver_.Then([&] { driver_.Click(1002); });
  driver_.WaitUntil([&] { return n.posted > 0; });
  driver_.Then([] { PostQuitMessage(4); });
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(601), nullptr, OuterProc, reinterpret_cast<LPARAM>(&n)), 0);
  n.worker.join();
  EXPECT_EQ(n.order.back(), "inner 0");
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  while (msg.message != WM_QUIT && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
  ExpectNoFailures();
}

TEST_F(DialogTest, StalledDialogIsCancelled) {
  RegisterDialogTemplate(SimpleTemplate(602, L"Inner"));
  driver_.SetStallLimit(200);
  // Nobody clicks: the driver gives up and sends the cancel command, which this dialog ignores,
  // so its owner ends it from outside.
  INT_PTR result = DialogBoxParamW(nullptr, MAKEINTRESOURCEW(602), nullptr, [](HWND dlg, UINT msg, WPARAM wParam, LPARAM) -> INT_PTR {
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) EndDialog(dlg, 9);
    return msg == WM_INITDIALOG || msg == WM_COMMAND;
  }, 0);
  EXPECT_EQ(result, 9);
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_NE(failures_[0].find("\"Inner\" waited for input"), std::string::npos) << failures_[0];
  failures_.clear();
}

class FileDialogTest : public DialogTest {
 protected:
  FileDialogTest() {
    CreateDirectoryW(L"\\MMCMemory\\Backups", nullptr);
    HANDLE f = CreateFileW(L"\\MMCMemory\\Backups\\old.vrp", 0x40000000, 0, nullptr, 2, 0, nullptr);
    CloseHandle(f);
  }
  BOOL Run(bool save, DWORD flags, const wchar_t* proposed = L"", DWORD maxFile = MAX_PATH) {
    buffer_.assign(MAX_PATH, L'\0');
    std::wcsncpy(buffer_.data(), proposed, MAX_PATH - 1);
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.lpstrFilter = L"Backup files (*.vrp)\0*.vrp\0\0";
    ofn.lpstrFile = buffer_.data();
    ofn.nMaxFile = maxFile;
    ofn.lpstrInitialDir = L"\\MMCMemory\\Backups";
    ofn.lpstrDefExt = L"vrp";
    ofn.Flags = flags;
    BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    offset_ = ofn.nFileOffset;
    extension_ = ofn.nFileExtension;
    return ok;
  }
  std::wstring Chosen() const { return buffer_.data(); }
  std::vector<wchar_t> buffer_;
  WORD offset_ = 0, extension_ = 0;
};

TEST_F(FileDialogTest, ChoicesAreCheckedAsTheDialogDoes) {
  constexpr DWORD kOpen = OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
  constexpr DWORD kSave = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY;
  struct Case {
    bool save;
    DWORD flags;
    const wchar_t* choose;
    int overwriteAnswer;  // 0: no question expected
    const wchar_t* chosen;  // null: the dialog refuses (a failure) and the call answers FALSE
  };
  const Case cases[] = {
      {false, kOpen, L"old.vrp", 0, L"\\MMCMemory\\Backups\\old.vrp"},
      {false, kOpen, L"old", 0, L"\\MMCMemory\\Backups\\old.vrp"},  // the default extension
      {false, kOpen, L"missing.vrp", 0, nullptr},
      {false, kOpen, L"\\MMCMemory\\Backups", 0, nullptr},  // a folder
      {true, kSave, L"\\MMCMemory\\Backups", 0, nullptr},  // a folder, not "Backups.vrp" beside it
      {true, kSave, L"2026-03-07", 0, L"\\MMCMemory\\Backups\\2026-03-07.vrp"},
      {true, kSave, L"\\SDMemory\\a.vrp", 0, nullptr},  // no such volume
      {true, kSave, L"old.vrp", IDYES, L"\\MMCMemory\\Backups\\old.vrp"},
      {true, kSave, L"old.vrp", IDNO, nullptr},
      {true, OFN_HIDEREADONLY, L"old.vrp", 0, L"\\MMCMemory\\Backups\\old.vrp"},
      {true, kSave, L"*.vrp", 0, nullptr},
      {false, kOpen, L"..\\Backups\\old.vrp", 0, nullptr},  // a plain path only
      // Names a panel file cannot have are refused in the dialog, not by the write that follows.
      {true, kSave, L"12:30", 0, nullptr},
      {true, kSave, L"a/b", 0, nullptr},
      {true, kSave, L"tab\there", 0, nullptr},
      {true, kSave, L"\\MMCMemory\\Back:ups\\x", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.save ? "save " : "open ") + std::string(c.choose, c.choose + std::wcslen(c.choose)));
    driver_.ChooseNextFile(c.choose);
    if (c.overwriteAnswer) driver_.AnswerNextBox(c.overwriteAnswer, L"already exists");
    BOOL ok = Run(c.save, c.flags);
    if (c.chosen) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(Chosen(), c.chosen);
      ExpectNoFailures();
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(CommDlgExtendedError(), 0u);
      EXPECT_EQ(failures_.size(), 1u);
      failures_.clear();
    }
  }
  EXPECT_EQ(driver_.Pending(), 0u);
}

TEST_F(FileDialogTest, ResultFieldsAndErrors) {
  driver_.ChooseNextFile(L"new");
  ASSERT_TRUE(Run(true, OFN_OVERWRITEPROMPT, L"2026-03-07"));
  EXPECT_EQ(Chosen(), L"\\MMCMemory\\Backups\\new.vrp");
  EXPECT_EQ(offset_, 19);
  EXPECT_EQ(extension_, 23);
  auto shown = driver_.FileDialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].save);
  EXPECT_EQ(shown[0].initialName, L"2026-03-07");
  EXPECT_EQ(shown[0].defExt, L"vrp");
  // A path longer than the buffer allows: FALSE, and the size needed in the buffer.
  driver_.ChooseNextFile(L"old.vrp");
  EXPECT_FALSE(Run(false, OFN_FILEMUSTEXIST, L"", 10));
  EXPECT_EQ(CommDlgExtendedError(), FNERR_BUFFERTOOSMALL);
  EXPECT_EQ(buffer_[0], static_cast<wchar_t>(std::wstring(L"\\MMCMemory\\Backups\\old.vrp").size() + 1));
  // Cancelled, unexpected, bad structure.
  driver_.CancelNextFile();
  EXPECT_FALSE(Run(false, 0));
  EXPECT_EQ(CommDlgExtendedError(), 0u);
  EXPECT_FALSE(Run(false, 0));
  ASSERT_EQ(failures_.size(), 1u);
  EXPECT_EQ(failures_[0], "unexpected file dialog \"Open\"");
  failures_.clear();
  OPENFILENAMEW bad{};
  EXPECT_FALSE(GetOpenFileNameW(&bad));
  EXPECT_EQ(CommDlgExtendedError(), CDERR_STRUCTSIZE);
}

TEST_F(DialogTest, ScrollBarKeepsItsPositionInRange) {
  DialogTemplate t = SimpleTemplate(603, L"Scroll");
  t.items.push_back({WC_SCROLLBAR, L"", 1037, WS_VISIBLE | SBS_VERT, 100, 0, 10, 60});
  struct Seen {
    std::vector<std::pair<int, int>> codes;
  } seen;
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, [](HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) -> INT_PTR {
    if (msg == WM_INITDIALOG) SetWindowLongW(dlg, DWLP_USER, lParam);
    if (msg == WM_VSCROLL) {
      auto* s = reinterpret_cast<Seen*>(GetWindowLongW(dlg, DWLP_USER));
      s->codes.emplace_back(LOWORD(wParam), HIWORD(wParam));
      EXPECT_EQ(reinterpret_cast<HWND>(lParam), GetDlgItem(dlg, 1037));
      if (LOWORD(wParam) == SB_THUMBPOSITION) SetScrollPos(reinterpret_cast<HWND>(lParam), SB_CTL, HIWORD(wParam), TRUE);
    }
    return msg == WM_INITDIALOG;
  }, reinterpret_cast<LPARAM>(&seen));
  ASSERT_NE(dlg, nullptr);
  HWND bar = GetDlgItem(dlg, 1037);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 100, 30, 500, 0};
  // The position stops where the page still fits.
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 71);
  si.nPos = -5;
  EXPECT_EQ(SetScrollInfo(bar, SB_CTL, &si, TRUE), 0);
  EXPECT_TRUE(driver_.ScrollTo(1037, 40));
  EXPECT_EQ(GetScrollPos(bar, SB_CTL), 40);
  EXPECT_EQ(seen.codes, (std::vector<std::pair<int, int>>{{SB_THUMBTRACK, 40}, {SB_THUMBPOSITION, 40}, {SB_ENDSCROLL, 0}}));
  // A scroll bar is no window of the edit kind: SB_CTL on the dialog itself is refused.
  EXPECT_EQ(SetScrollInfo(dlg, SB_CTL, &si, TRUE), 0);
  DestroyWindow(dlg);
  ExpectNoFailures();
}

// Pages as modeless child dialogs through the class wrapper; the same ids in a hidden page are out
// of reach, and a touch on the screen clicks what lies under it.
class Page : public Dialog {
 public:
  Page(int templateId, std::vector<int>& clicks) : Dialog(templateId), clicks_(clicks) {}
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR& result) override {
    if (msg == WM_INITDIALOG) {
      result = TRUE;
      return true;
    }
    if (msg == WM_COMMAND) {
      clicks_.push_back(TemplateId() * 10000 + LOWORD(wParam));
      return true;
    }
    return false;
  }
  std::vector<int>& clicks_;
};

class Main : public Dialog {
 public:
  Main() : Dialog(700), first_(701, clicks), second_(702, clicks) {}
  bool OnMessage(UINT msg, WPARAM wParam, LPARAM, INT_PTR& result) override {
    if (msg == WM_INITDIALOG) {
      CenterWindow();
      first_.Create(Handle());
      second_.Create(Handle());
      ShowWindow(second_.Handle(), SW_HIDE);
      result = TRUE;
      return true;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
      EndDialog(3);
      return true;
    }
    return false;
  }
  std::vector<int> clicks;
  Page first_, second_;
};

TEST_F(DialogTest, PagesWrapperAndTouch) {
  for (int id : {701, 702}) {
    DialogTemplate page;
    page.id = id;
    page.style = WS_CHILD | WS_VISIBLE;
    page.y = 10;
    page.cx = 200;
    page.cy = 100;
    page.items = {{WC_BUTTON, L"Run", 1, WS_VISIBLE | WS_TABSTOP, 10, 10, 40, 12}};
    RegisterDialogTemplate(page);
  }
  DialogTemplate main;
  main.id = 700;
  main.caption = L"Backup Restore";
  main.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  main.cx = 230;
  main.cy = 190;
  RegisterDialogTemplate(main);
  Main dlg;
  RECT placed{};
  driver_.Then([&] {
    EXPECT_EQ(Dialog::FromHandle(dlg.Handle()), &dlg);
    GetWindowRect(dlg.Handle(), &placed);
    driver_.Click(1);
    // The page's button lies at (10, 10 + 10) dialog units in the main window: 2 pixels each.
    FeedTouch(placed.left + 20 + 5, placed.top + 40 + 5);
  });
  driver_.WaitUntil([&] { return dlg.clicks.size() == 2; });
  driver_.Then([&] { driver_.Cancel(); });
  EXPECT_EQ(dlg.DoModal(nullptr), 3);
  EXPECT_EQ(dlg.Handle(), nullptr);
  EXPECT_EQ(dlg.clicks, (std::vector<int>{7010001, 7010001}));
  // 230 x 190 dialog units centred on the 800 x 480 screen.
  EXPECT_EQ(placed.left, (800 - 460) / 2);
  EXPECT_EQ(placed.top, (480 - 380) / 2);
  ExpectNoFailures();
}

// A count-down dialog: a one-second timer, ending with 2 when it reaches zero.
struct CountDown {
  int counter = 15;
  std::vector<std::wstring> texts;
};

INT_PTR CountDownProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
  auto* c = reinterpret_cast<CountDown*>(GetWindowLongW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongW(dlg, DWLP_USER, lParam);
      SetTimer(dlg, 1, 1000, nullptr);
      return TRUE;
    case WM_TIMER: {
      --c->counter;
      std::wstring text = L"in " + std::to_wstring(c->counter) + L" seconds...";
      SetDlgItemTextW(dlg, 1012, text.c_str());
      c->texts.push_back(text);
      if (c->counter == 0) EndDialog(dlg, 2);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

TEST_F(DialogTest, VirtualClockRunsTimersWhileTheDialogWaits) {
  panel_.UseVirtualClock();
  RegisterDialogTemplate(SimpleTemplate(604, L"Vestrum"));
  CountDown c;
  // Nobody answers: the waits of the modal loop move the clock on to each tick.
  DWORD start = GetTickCount();
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(604), nullptr, CountDownProc, reinterpret_cast<LPARAM>(&c)), 2);
  EXPECT_EQ(GetTickCount() - start, 15000u);
  ASSERT_EQ(c.texts.size(), 15u);
  EXPECT_EQ(c.texts.back(), L"in 0 seconds...");

  // A modeless one moved on by the driver: each second that passes is one tick.
  CountDown m;
  HWND dlg = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(604), nullptr, CountDownProc, reinterpret_cast<LPARAM>(&m));
  ASSERT_NE(dlg, nullptr);
  driver_.Advance(4500);
  EXPECT_EQ(m.counter, 11);
  driver_.Advance(500);
  EXPECT_EQ(m.counter, 10);
  EXPECT_EQ(driver_.Text(1012), L"in 10 seconds...");
  DestroyWindow(dlg);
  ExpectNoFailures();
}

TEST(DriverTest, AnswersNeverUsedAreAFailure) {
  ce::testing::TempPanel panel;
  std::vector<std::string> failures;
  {
    HeadlessDriver driver;
    driver.OnFailure([&](const std::string& f) { failures.push_back(f); });
    driver.AnswerNextBox(IDOK, L"Backup completed.");  // the box never comes
    driver.ChooseNextFile(L"\\MMCMemory\\a.vrp");
  }
  EXPECT_EQ(failures, std::vector<std::string>{"2 answer(s) or step(s) were never used"});
}

}  // namespace
