// The dialog toolkit driven headless: check-box groups, the timed box, the animated status text,
// version texts, exception texts, and payloads posted by worker threads.
#include <gtest/gtest.h>

#include <thread>

#include "CheckboxGroupUtility.h"
#include "DialogUtility.h"
#include "HelperAutorun.h"
#include "VersionText.h"
#include "PostedPayload.h"
#include "Templates.h"
#include "TimedMessageBox.h"
#include "WindowTimer.h"
#include "panel/frontend.h"
#include "ce_testing.h"
#include "repository/Exceptions.h"
#include "repository/VersionBlock.h"

namespace {

using namespace ce;

class Headless : public ::testing::Test {
 protected:
  Headless() {
    driver_.OnFailure([](const std::string& f) { ADD_FAILURE() << f; });
    driver_.SetStallLimit(5000);
    // The installed virtual clock is the one that driver_.Advance moves in the tests below.
    clock_ = &panel_.UseVirtualClock();
  }
  ce::testing::TempPanel panel_;
  VirtualClock* clock_ = nullptr;
  HeadlessDriver driver_;
};

// A window with one group of three boxes and its model.
class GroupWindow : public CheckboxGroupUtility {
 public:
  GroupWindow() {
    DialogTemplate t;
    t.id = 901;
    t.style = WS_POPUP | WS_VISIBLE;
    t.cx = 100;
    t.cy = 60;
    t.items.push_back({WC_BUTTON, L"", 1004, WS_VISIBLE | BS_AUTO3STATE, 0, 0, 50, 8});
    // Each of the three items is an auto check box with its own id: 1006, 1007 and 1008.
    for (int id : {1006, 1007, 1008}) t.items.push_back({WC_BUTTON, L"", id, WS_VISIBLE | BS_AUTOCHECKBOX, 0, 8, 50, 8});
    hwnd_ = CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0);
    // The group box 1004 is bound to state_. The three flags are bound to the items: &flag -
    // flags_ gives 0, 1, 2, so the ids are 1006, 1007 and 1008.
    AddGroup(1004, state_);
    for (bool& flag : flags_) AddItem(1006 + static_cast<int>(&flag - flags_), flag);
  }
  ~GroupWindow() override { DestroyWindow(hwnd_); }
  // The base class looks up every box id in the window returned here.
  HWND CheckboxWindow() const override { return hwnd_; }
  // Answers BST_CHECKED, BST_UNCHECKED or BST_INDETERMINATE.
  UINT Box(int id) const { return IsDlgButtonChecked(hwnd_, id); }
  bool BoxEnabled(int id) const { return IsWindowEnabled(GetDlgItem(hwnd_, id)) != FALSE; }

  HWND hwnd_ = nullptr;
  // As the tests read it: 1 means all items are ticked, 0 none, and 2 mixed (shown as
  // indeterminate).
  int state_ = 1;
  bool flags_[3] = {true, true, true};
};

TEST_F(Headless, GroupClickSetsOnlyEnabledItemsAndShowsMixed) {
  GroupWindow w;
  w.DisableItem(1007);  // the second item
  // All three start ticked and 1007 is disabled. The click unticks only 1006 and 1008, which
  // leaves one of three ticked, so the state is mixed (2).
  w.OnGroupClicked(1004);
  EXPECT_FALSE(w.flags_[0]);
  EXPECT_TRUE(w.flags_[1]) << "a disabled item keeps its tick";
  EXPECT_FALSE(w.flags_[2]);
  EXPECT_EQ(w.state_, 2);
  EXPECT_EQ(w.Box(1004), BST_INDETERMINATE);
  EXPECT_EQ(w.Box(1006), BST_UNCHECKED);

  // Mixed keeps the group value, so the next click ticks the enabled ones again: all ticked.
  w.OnGroupClicked(1004);
  EXPECT_EQ(w.state_, 1);
  EXPECT_EQ(w.Box(1004), BST_CHECKED);

  // An item click recomputes the group.
  w.OnItemClicked(1008);
  EXPECT_EQ(w.state_, 2);
  w.OnItemClicked(1006);
  w.EnableItem(1007);
  w.OnItemClicked(1007);
  EXPECT_EQ(w.state_, 0);
  EXPECT_EQ(w.Box(1004), BST_UNCHECKED);
  w.OnGroupClicked(1004);
  EXPECT_EQ(w.state_, 1) << "none ticked: the click ticks them all";
}

TEST_F(Headless, GroupBoxIsDisabledWithItsLastItemAndUnknownBoxesThrow) {
  GroupWindow w;
  w.DisableItem(1006);
  w.DisableItem(1007);
  // The group box stays enabled while any item is enabled. It is disabled only once all three are,
  // and enabling one item enables it again.
  EXPECT_TRUE(w.BoxEnabled(1004));
  w.DisableItem(1008);
  EXPECT_FALSE(w.BoxEnabled(1004));
  w.EnableItem(1008);
  EXPECT_TRUE(w.BoxEnabled(1004));
  try {
    // 4711 is not a registered item. An item id passed as a group (1006) throws as well.
    w.OnItemClicked(4711);
    FAIL() << "no exception";
  } catch (const repository::Exception& e) {
    EXPECT_EQ(e.GetMessage(), L"Gui error on update checkbox");
  }
  EXPECT_THROW(w.OnGroupClicked(1006), repository::Exception);
}

TEST_F(Headless, TimedBoxCountsDownAndAnswersByItself) {
  std::wstring first;
  // Queued steps run in order. The first reads the full count, the second moves 14 s, and the
  // third reads the last second and moves the final 1000 ms. The box then answers by itself with
  // 2.
  driver_.Then([&] { first = driver_.Text(ctl::kTimedCountdown); });
  driver_.Then([&] { driver_.Advance(14000); });
  std::wstring last;
  driver_.Then([&] {
    last = driver_.Text(ctl::kTimedCountdown);
    driver_.Advance(1000);
  });
  EXPECT_EQ(ShowTimedMessageBox(L"Vestrum needs to complete the restore.", L"Vestrum", kTimedBoxOk, 15,
                                L"The operations will automatically continue"),
            2);
  EXPECT_EQ(first, L"The operations will automatically continue in 15 seconds...");
  EXPECT_EQ(last, L"The operations will automatically continue in 1 seconds...");
}

TEST_F(Headless, TimedBoxButtonsAndCancel) {
  struct Case {
    int type;
    int press;  // control id, or 0 for the cancel command
    int answer;
  };
  // Yes gives 1 and No gives 0. Cancel on a Yes/No box gives 0, but on an OK box it gives 1, the
  // same as pressing OK.
  const Case cases[] = {{kTimedBoxYesNo, ctl::kTimedYes, 1}, {kTimedBoxYesNo, ctl::kTimedNo, 0},
                        {kTimedBoxYesNo, 0, 0},                {kTimedBoxOk, IDOK, 1},
                        {kTimedBoxOk, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.press);
    bool yesShown = false, okShown = false;
    driver_.Then([&] {
      yesShown = driver_.Find(ctl::kTimedYes) != nullptr;
      okShown = driver_.Find(IDOK) != nullptr;
      // press 0 stands for the cancel command rather than a control id.
      if (c.press) driver_.Click(c.press);
      else driver_.Cancel();
    });
    EXPECT_EQ(ShowTimedMessageBox(L"a\nb", L"t", c.type, 15, L"x"), c.answer);
    // Each type shows only its own buttons: Yes/No boxes have no IDOK, and OK boxes have no Yes.
    EXPECT_EQ(yesShown, c.type == kTimedBoxYesNo);
    EXPECT_EQ(okShown, c.type == kTimedBoxOk);
  }
}

TEST_F(Headless, TimedBoxShowsBareLineFeedsWithCarriageReturns) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"a\nb", L"a\r\nb"}, {L"a\r\nb", L"a\r\nb"}, {L"\n\n", L"\r\n\r\n"}, {L"", L""}, {L"a\r\r\nb\n", L"a\r\r\nb\r\n"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ToCrLf(in), out);
  std::wstring shown;
  driver_.Then([&] {
    shown = driver_.Text(ctl::kTimedMessage);
    driver_.Click(IDOK);
  });
  // The timeout is only 3 s, but the click happens in the first step, before the clock moves.
  ShowTimedMessageBox(L"one\ntwo", L"t", kTimedBoxOk, 3, L"x");
  EXPECT_EQ(shown, L"one\r\ntwo");
}

TEST_F(Headless, AnimatedTextAddsADotEachSecond) {
  DialogTemplate t;
  t.id = 902;
  t.style = WS_POPUP | WS_VISIBLE;
  t.cx = 100;
  t.cy = 20;
  t.items = {{WC_STATIC, L"", 1012, WS_VISIBLE, 0, 0, 100, 8}};
  HWND dlg = CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0);
  HWND status = GetDlgItem(dlg, 1012);
  SetWindowTextW(status, L"before");
  {
    // The block scope ends the AnimatedText before its window is destroyed.
    AnimatedText text(status, 5);
    text.SetBaseText(L"Backup in progress");
    text.Start();
    driver_.PumpUntilIdle();
    wchar_t buffer[64];
    GetWindowTextW(status, buffer, 64);
    EXPECT_STREQ(buffer, L"before") << "unchanged until the first tick";
    std::vector<std::size_t> dots;
    for (int i = 0; i < 6; ++i) {
      driver_.Advance(1000);
      GetWindowTextW(status, buffer, 64);
      // The dot count is the length beyond the base text.
      dots.push_back(std::wstring(buffer).size() - std::wstring(L"Backup in progress").size());
    }
    // With 5, the count runs 1, 2, 3, 4 and then back to 0: a cycle of five ticks, each 1000 ms
    // apart.
    EXPECT_EQ(dots, (std::vector<std::size_t>{1, 2, 3, 4, 0, 1}));
    text.Stop();
    driver_.Advance(3000);
    GetWindowTextW(status, buffer, 64);
    // After Stop, 3000 ms more leave the last shown text, with one dot, as it was.
    EXPECT_STREQ(buffer, L"Backup in progress.") << "stopped";
  }
  DestroyWindow(dlg);
}

// Version labels are read from a program's version block.
TEST_F(Headless, VersionTextOfAProgramFile) {
  auto block = [](std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    // The block's bytes are made into a string so they can be searched for within the program
    // file.
    auto bytes = repository::version_block::Make(a, b, c, d);
    return std::string(bytes.begin(), bytes.end());
  };
  // A PE-less file: the block where our own programs keep it is found by ExeVersionInfo; a file
  // without it, or with a broken signature, is unknown.
  struct Case {
    std::string content;
    std::wstring text;
  };
  const std::string program = ce::testing::ReadHostFile(ce::testing::ProgramPath("manager_versioned"));
  std::string broken = program;
  const std::size_t at = broken.find(block(1, 0, 12, 3));
  ASSERT_NE(at, std::string::npos);
  broken[at + 40] ^= 0x55;  // the fixed information's signature
  // The third part is shown with three digits, so 12 appears as "012".
  const Case cases[] = {{program, L"1.0.012.3"}, {"no version here", L"<unknown>"}, {broken, L"<unknown>"}};
  for (const auto& c : cases) {
    // Every case writes to the same panel path, replacing the previous content.
    ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\v.exe"), c.content);
    EXPECT_EQ(GetFileVersionText(L"\\MMCMemory\\v.exe"), c.text);
  }
  // A file that does not exist gives the same "<unknown>" as an unreadable one.
  EXPECT_EQ(GetFileVersionText(L"\\MMCMemory\\missing.exe"), L"<unknown>");
}

TEST(ExceptionText, NamesTypeAndMessage) {
  repository::RuntimeOutdatedException e(L"needs a newer program");
  // FormatExceptionMessage quotes both the qualified type name and the message.
  // ThreadExceptionText gives only the message.
  EXPECT_EQ(FormatExceptionMessage(e),
            L"Exception occurred: \"repository::RuntimeOutdatedException\"\nError message: \"needs a newer program\"");
  EXPECT_EQ(ThreadExceptionText(e), L"Exception occurred: needs a newer program");
}

TEST(ImageNumber, FromVersionText) {
  const std::pair<const wchar_t*, int> cases[] = {
      {L"4613027C.12", 12}, {L"4613027D.12", 12}, {L"4613027C.10", 10}, {L"4613027C. 15x", 15},
      {L"4613027C.-3", -3}, {L"4613027C.", 0},    {L"4613027.12", -1},  {L"5613027C.12", -1},
      {L"4613027CC.12", -1}, {L".5", -1},         {L"5", -1},           {L"", -1},
      {L"4613027C.13.2", 13}};
  for (const auto& [text, number] : cases) EXPECT_EQ(ParseOsImageVersionNumber(text), number) << text;
}

// A lParam that this process did not post is never taken as a payload, whatever its value.
TEST(PostedPayload, OnlyOwnPayloadsAreTaken) {
  // A plain TEST has no fixture, so the panel lives in this scope.
  ce::testing::TempPanel panel;
  DialogTemplate t;
  t.id = 903;
  t.style = WS_POPUP;
  HWND window = CreateDialogIndirectParamW(nullptr, &t, nullptr, nullptr, 0);
  ASSERT_TRUE(posted_payload::Post(window, WM_USER + 2, std::make_unique<std::wstring>(L"text")));
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  // A Take with the wrong type, a shifted lParam or an arbitrary value finds nothing and leaves
  // the real payload in place for the Take below.
  EXPECT_EQ(posted_payload::Take<int>(msg.lParam), nullptr) << "another type";
  EXPECT_EQ(posted_payload::Take<std::wstring>(msg.lParam + 8), nullptr);
  EXPECT_EQ(posted_payload::Take<std::wstring>(0x1234), nullptr);
  auto text = posted_payload::Take<std::wstring>(msg.lParam);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(*text, L"text");
  // The first successful Take hands over ownership, so the same lParam is not accepted a second
  // time.
  EXPECT_EQ(posted_payload::Take<std::wstring>(msg.lParam), nullptr) << "taken once";

  // From another thread of the process it is accepted.
  std::thread([window] { posted_payload::Post(window, WM_USER + 2, std::make_unique<std::wstring>(L"t2")); }).join();
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_USER + 2, WM_USER + 2, PM_REMOVE));
  EXPECT_NE(posted_payload::Take<std::wstring>(msg.lParam), nullptr);
  DestroyWindow(window);
}

}  // namespace
