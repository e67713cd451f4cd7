// The manager's dialogs as the terminal shows them on 80 x 25: every text of the timed box and every
// component label is shown whole, wrapped where its control has the rows, never cut.
#include <gtest/gtest.h>

#include <cwctype>

#include "ComponentsDlgCommon.h"
#include "Templates.h"
#include "TimedMessageBox.h"
#include "ce/ce.h"
#include "panel/frontend.h"
#include "ce_testing.h"

namespace {

using namespace ce;

// The words of a text (or of the whole screen, frames left out) joined by single blanks, so that a
// text wrapped over several rows can be looked for as one.
std::wstring Words(const std::wstring& text) {
  std::wstring out;
  bool blank = true;
  for (wchar_t c : text) {
    bool space = std::iswspace(static_cast<wint_t>(c)) || (c >= 0x2500 && c <= 0x25FF);
    if (space) {
      blank = true;
      continue;
    }
    // A separator is written only before a later word, never at the start or end. Any run of
    // blanks, however long, becomes exactly one blank.
    if (blank && !out.empty()) out += L' ';
    out += c;
    blank = false;
  }
  return out;
}

// The rendered lines are joined with a newline each. Without it, the last word of one row would
// fuse with the first word of the next. rows defaults to the 25 of the panel's screen.
std::wstring ScreenWords(int rows = 25) {
  std::wstring all;
  for (const auto& line : RenderScreen(80, rows)) all += line + L"\n";
  return Words(all);
}

class TerminalLayout : public ::testing::Test {
 protected:
  // Driver failures become non-fatal gtest failures. The virtual clock keeps the 15-second
  // countdown from costing real time. The manager templates are registered before any test,
  // because ComponentLabelsAreShownWhole looks them up by id.
  TerminalLayout() {
    driver_.OnFailure([](const std::string& f) { ADD_FAILURE() << f; });
    driver_.SetStallLimit(5000);
    panel_.UseVirtualClock();
    RegisterManagerTemplates();
  }
  // panel_ is declared before driver_, so it is constructed first and destroyed last.
  ce::testing::TempPanel panel_;
  HeadlessDriver driver_;
};

TEST_F(TerminalLayout, TimedBoxShowsEveryMessageAndItsCountDownWhole) {
  const struct {
    const wchar_t* message;
    int type;
    const wchar_t* countdown;
  } cases[] = {
      {L"Vestrum needs to complete the restore. Press 'OK' to continue.", kTimedBoxOk,
       L"The operations will automatically continue"},
      {L"The restore procedure needs to reboot in order to apply the new operating system image.\n\nDo you want do "
       L"reboot now?",
       kTimedBoxYesNo, L"This dialog will automatically choose 'Yes'"},
      {L"The new operating system image has been succesfully applied.\nThe restore procedure needs to reboot one last "
       L"time in order to apply the registry settings.\n\nDo you want to reboot now?",
       kTimedBoxYesNo, L"This dialog will automatically choose 'Yes'"},
      {L"The restore procedure needs to reboot in order to apply the registry settings.\n\nDo you want to reboot now?",
       kTimedBoxYesNo, L"This dialog will automatically choose 'Yes'"},
      {L"The Vestrum will be restarted soon to complete the restore process.\nPlease be sure to not shutdown the "
       L"machine until completed.\nPress 'OK' to continue.",
       kTimedBoxOk, L"The operations will automatically continue"},
  };
  for (const auto& c : cases) {
    std::wstring shown;
    // The queued step runs while the box is up. It captures the screen, then presses OK or Yes so
    // that ShowTimedMessageBox returns and the loop can go on.
    driver_.Then([&] {
      shown = ScreenWords();
      driver_.Click(c.type == kTimedBoxOk ? IDOK : ctl::kTimedYes);
    });
    ShowTimedMessageBox(c.message, L"Vestrum", c.type, 15, c.countdown);
    // Both sides are compared in word form, so the message's own "\n\n" and the breaks that
    // wrapping adds do not matter. The whole screen is printed on failure.
    EXPECT_NE(shown.find(Words(c.message)), std::wstring::npos) << c.message << "\n" << std::string(shown.begin(), shown.end());
    // The screen is read before the virtual clock has moved, so the countdown still shows the full
    // 15 passed as the timeout.
    EXPECT_NE(shown.find(Words(std::wstring(c.countdown) + L" in 15 seconds...")), std::wstring::npos) << c.countdown;
  }
}

TEST_F(TerminalLayout, ComponentLabelsAreShownWhole) {
  // The same check runs for both the backup and the restore component lists.
  for (int templateId : {tmpl::kComponentsBackup, tmpl::kComponentsRestore}) {
    const DialogTemplate* components = FindDialogTemplate(templateId);
    ASSERT_NE(components, nullptr);
    // The page's clipping width, tall enough for the whole list.
    DialogTemplate page;
    page.style = WS_POPUP | WS_VISIBLE;
    page.cx = components->cx;
    page.cy = components->cy;
    HWND window = CreateDialogIndirectParamW(nullptr, &page, nullptr, nullptr, 0);
    SetActiveWindow(window);
    // The list dialog is created from the template id as a child of the page, so its labels are
    // laid out within the page's width.
    HWND list = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(templateId), window, nullptr, 0);
    ASSERT_NE(list, nullptr);
    ShowWindow(list, SW_SHOW);
    // Sixty rows are rendered rather than the screen's 25, so a list taller than the screen is
    // still captured whole.
    std::wstring shown = ScreenWords(60);
    for (const auto& item : components->items) {
      // Items whose text is exactly "..." are not looked for.
      if (item.text == L"...") continue;
      EXPECT_NE(shown.find(Words(item.text)), std::wstring::npos)
          << std::string(item.text.begin(), item.text.end()) << "\n" << std::string(shown.begin(), shown.end());
    }
    DestroyWindow(window);
  }
}

}  // namespace
