// The touch buzzer module: the frequency for each model, "TouchBuzzerConfig.xml" and its rewrite, the
// codes of "ORVAVestrumBuzzerMsg", clicks on touches through the mouse hook, and one hook with one
// thread however often it is switched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Buzzer.h"
#include "BuzzerFrequency.h"
#include "BuzzerModule.h"
#include "MouseHook.h"
#include "OrvaUtils/PlatformInfo.h"
#include "XmlSettingsFile.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/control.h"
#include "helper_fixture.h"

namespace {

// The panel path the buzzer module reads and, for a negative frequency, rewrites.
const wchar_t* const kConfig = L"\\MMCMemory\\Vestrum\\TouchBuzzerConfig.xml";

// Builds a whole settings file with the two values placed as given, so tests can put any text into
// either element.
std::string Config(const std::string& enabled, const std::string& frequency) {
  return "<?xml version=\"1.0\"?>\n<TouchBuzzer><Settings><Enabled>" + enabled + "</Enabled><Frequency>" + frequency +
         "</Frequency></Settings></TouchBuzzer>\n";
}

// "<frequency> <duration>" of each sound in the buzzer's request log.
std::vector<std::string> Clicks(const std::string& root) {
  std::vector<std::string> out;
  // The log of the buzzer device, read from the host side of the test panel.
  const std::string log = ce::testing::ReadHostFile(root + "/dev/log/BZR1.log");
  // Each request line with this code is one sound; the search resumes one character past the last
  // match.
  for (std::size_t at = 0; (at = log.find("0x01012EF4 in=", at)) != std::string::npos; ++at) {
    // The 16 hex characters after the 14-character marker hold two 4-byte words.
    const std::string hex = log.substr(at + 14, 16);
    auto word = [&](int offset) {
      unsigned value = 0;
      // Bytes are read from the highest down, so the first byte in the text is the lowest:
      // "D0070000" gives 0x7D0 = 2000, and "32000000" gives 50.
      for (int i = 3; i >= 0; --i) value = value << 8 | std::stoul(hex.substr(offset + 2 * i, 2), nullptr, 16);
      return value;
    };
    out.push_back(std::to_string(word(0)) + " " + std::to_string(word(8)));
  }
  return out;
}

bool WaitUntil(const std::function<bool()>& condition) {
  // Polls every 2 ms for up to 15000 rounds, about 30 s, and returns a last check of the condition
  // so a timeout reads as false.
  for (int i = 0; i < 15000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return condition();
}

// Hook markers of this process: one while a hook is installed.
bool Hooked(const std::string& root) {
  // A marker counts only when its name contains this test process's id.
  return ce::testing::RunHostCommand("ls " + root + "/run/hooks 2>/dev/null").find(std::to_string(::getpid())) !=
         std::string::npos;
}

TEST(BuzzerFrequency, DefaultByModelCode) {
  const std::pair<std::uint16_t, std::int32_t> cases[] = {{0, 2400},    {1024, 2400}, {1025, 2400}, {1026, 3400},
                                                          {1027, 3400}, {1028, 2400}, {1029, 2400}, {1030, 3400},
                                                          {1031, 2400}, {0x0B15, 2400}};
  // In this table 1026, 1027 and 1030 get 3400 and every other code gets 2400, including 0 and
  // 0x0B15.
  for (auto [model, frequency] : cases) EXPECT_EQ(GetDefaultBuzzerFrequency(model), frequency) << model;
}

class BuzzerTest : public ::testing::Test {
 protected:
  // The directory of the settings file has to exist before any case puts a file there.
  BuzzerTest() { ce::testing::MakePanelDir(L"\\MMCMemory\\Vestrum"); }
  // Calls the module's handler directly with the given code as wParam, so no window is needed.
  static ce::LRESULT Send(BuzzerModule& module, ce::WPARAM code) { return module.HandleMessage(nullptr, 0, code, 0); }
  void Touch() { ce::FeedTouch(10, 20); }

  ce::testing::TempPanel panel_;
  LogCapture log_;
};

TEST_F(BuzzerTest, SettingsFileAndTheDefaultFrequency) {
  struct Case {
    const char* name;
    std::uint16_t model;
    std::optional<std::string> file;
    // What code 1 answers, and which line the module logged when it was built: 2 with one error
    // line "settings error", 0 with "settings loaded".
    ce::LRESULT answer;
    bool enabled;
    std::int32_t frequency;
    std::optional<std::string> rewritten;
  } cases[] = {
      {"no file", 1030, std::nullopt, 2, false, 3400, std::nullopt},
      {"empty", 1030, "", 2, false, 3400, std::nullopt},
      {"damaged", 1030, Config("1", "2000").substr(0, 50), 2, false, 3400, std::nullopt},
      {"enabled not boolean", 1030, Config("yes", "2000"), 2, false, 3400, std::nullopt},
      {"frequency beyond 32 bits", 1030, Config("1", "4294967296"), 2, false, 3400, std::nullopt},
      {"as written", 1030, Config("true", "2000"), 0, true, 2000, std::nullopt},
      {"-1 on model 1030", 1030, Config("1", "-1"), 0, true, 3400, Config("1", "3400")},
      {"-5 on model 1028", 1028, Config("false", "-5"), 0, false, 2400, Config("0", "2400")},
  };
  for (const auto& c : cases) {
    PlatformInfo::Instance().SetPlatformType(c.model);
    // Each case starts without a file, so the "no file" case and the rewrite checks see nothing
    // left by the one before.
    ce::DeleteFileW(kConfig);
    if (c.file) {
      ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, *c.file));
    }
    log_.Clear();
    BuzzerModule module;
    EXPECT_EQ(module.Enabled(), c.enabled) << c.name;
    EXPECT_EQ(module.Frequency(), c.frequency) << c.name;
    // A click buzzer exists only while the module is enabled.
    EXPECT_EQ(module.Clicker() != nullptr, c.enabled) << c.name;
    EXPECT_EQ(log_.Texts(1).size(), c.answer == 2 ? 1u : 0u) << c.name;
    EXPECT_EQ(log_.Has(L"BuzzerModule;settings error"), c.answer == 2) << c.name;
    EXPECT_EQ(log_.Has(std::wstring(L"BuzzerModule;settings loaded; enabled: ") + (c.enabled ? L"1" : L"0")), c.answer == 0)
        << c.name;
    // A negative frequency is replaced by the model's default, and the file is written again with
    // Enabled as "1" or "0".
    if (c.rewritten) {
      const std::string text = ce::testing::GetPanelFile(kConfig).value_or("");
      XmlSettingsFile actual(kConfig, "TouchBuzzer");
      ASSERT_TRUE(actual.Parse(text)) << c.name << "\n" << text;
      std::int32_t frequency = 0;
      EXPECT_TRUE(actual.GetInt("Frequency", frequency));
      EXPECT_EQ(frequency, c.frequency) << c.name;
      EXPECT_NE(text.find(c.enabled ? "<Enabled>1</Enabled>" : "<Enabled>0</Enabled>"), std::string::npos) << text;
    } else if (c.file) {
      // A file with an error, or with valid values, is not touched at all, byte for byte.
      EXPECT_EQ(ce::testing::GetPanelFile(kConfig), *c.file) << c.name << ": left as it was";
    }
    // Code 1 reloads and answers like the start did; code 2 answers 1 in every case.
    EXPECT_EQ(Send(module, 1), c.answer) << c.name;
    EXPECT_EQ(Send(module, 2), 1) << c.name;
  }
}

TEST_F(BuzzerTest, EveryTouchClicksWithTheConfiguredFrequency) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "2000")));
  BuzzerModule module;
  Touch();
  ASSERT_TRUE(WaitUntil([&] { return Clicks(panel_.root()).size() == 1; }));
  Touch();
  ASSERT_TRUE(WaitUntil([&] { return Clicks(panel_.root()).size() == 2; }));
  // Each touch gives one sound of 50 ms at the frequency from the file.
  EXPECT_EQ(Clicks(panel_.root()), (std::vector<std::string>{"2000 50", "2000 50"}));
}

// Reloads switch the hook and its thread off and on again, never twice; a frequency changed while
// the buzzer clicks waits for it to be switched off and on.
TEST_F(BuzzerTest, ReloadsSwitchOneHookAndOneThread) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "2000")));
  BuzzerModule module;
  MouseHook& hook = MouseHook::Instance();
  EXPECT_TRUE(hook.IsInstalled());
  EXPECT_TRUE(hook.IsRunning());
  EXPECT_TRUE(Hooked(panel_.root()));

  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "3000")));
  // A reload while enabled takes the new frequency into the module, but the running click buzzer
  // keeps its own.
  EXPECT_EQ(Send(module, 1), 0);
  EXPECT_EQ(module.Frequency(), 3000);
  EXPECT_EQ(module.Clicker()->Frequency(), 2000) << "the clicking buzzer keeps its frequency";

  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("0", "3000")));
  EXPECT_EQ(Send(module, 1), 0);
  // Disabling removes the hook and stops its thread, and the hook marker goes with them.
  EXPECT_FALSE(hook.IsInstalled());
  EXPECT_FALSE(hook.IsRunning());
  EXPECT_FALSE(Hooked(panel_.root()));
  Touch();
  EXPECT_TRUE(Clicks(panel_.root()).empty());

  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "3000")));
  EXPECT_EQ(Send(module, 1), 0);
  // A second reload while already enabled must not install again: Install answering false shows
  // that exactly one hook is in place.
  EXPECT_EQ(Send(module, 1), 0);
  EXPECT_TRUE(hook.IsInstalled());
  EXPECT_FALSE(hook.Install()) << "one hook";
  Touch();
  ASSERT_TRUE(WaitUntil([&] { return Clicks(panel_.root()).size() == 1; }));
  // The touch made while disabled left no sound, so this one is the only click in the log.
  EXPECT_EQ(Clicks(panel_.root()), std::vector<std::string>{"3000 50"}) << "one click per touch, at the new frequency";

  ce::DeleteFileW(kConfig);
  // Deleting the file is a settings error: the reload answers 2 and the hook is removed.
  EXPECT_EQ(Send(module, 1), 2) << "a file gone silences the buzzer";
  EXPECT_FALSE(hook.IsInstalled());
}

TEST_F(BuzzerTest, ABeepLastsAtMostOneSecondAndNeedsItsDevice) {
  {
    Buzzer buzzer;
    ASSERT_TRUE(buzzer.IsOpen());
    // A 1500 ms request is cut to 1000, and the duration actually used is returned.
    EXPECT_EQ(buzzer.Beep(1500, 2400), 1000);
    EXPECT_EQ(buzzer.Beep(50, 2400), 50);
  }
  // The sounds are logged only after the scope ends, frequency first.
  EXPECT_EQ(Clicks(panel_.root()), (std::vector<std::string>{"2400 1000", "2400 50"}));
  // Opening "BZR1:" now fails with file-not-found, so the buzzer opened next finds no device.
  ce::InjectFault({"BZR1:", ce::ERROR_FILE_NOT_FOUND, 0, -1});
  Buzzer missing;
  EXPECT_FALSE(missing.IsOpen());
  // Without its device a beep answers -1 and logs no sound.
  EXPECT_EQ(missing.Beep(50, 2400), -1);
  ce::ClearInjectedFaults();
}

// The notifier thread is held past the 20000 ms its stop may take: the module's end logs it instead
// of throwing, and waits for the thread before the touch buzzer goes.
TEST_F(BuzzerTest, ANotifierThatDoesNotEndInTimeIsLoggedNotThrown) {
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "2000")));
  struct Holder : MouseHookObserver {
    // Manual-reset events: once set, they stay set for each wait that follows.
    ce::HANDLE entered = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ce::HANDLE release = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ~Holder() override {
      ce::CloseHandle(entered);
      ce::CloseHandle(release);
    }
    // Runs on the hook's notifier thread and keeps it there until release is set, so that thread
    // cannot end.
    void OnMouseDown(int&) override {
      ce::SetEvent(entered);
      ce::WaitForSingleObject(release, ce::INFINITE);
    }
  } holder;
  {
    auto module = std::make_unique<BuzzerModule>();
    MouseHook::Instance().AddObserver(&holder);
    Touch();
    // Waits until the touch is being delivered and the notifier thread is held.
    ASSERT_EQ(ce::WaitForSingleObject(holder.entered, ce::INFINITE), ce::WAIT_OBJECT_0);
    clock.SetWaitGraceMs(1);  // the 20000 ms pass at once
    // Releases the held thread only after the module has logged its failed stop, so the
    // destructor's wait afterwards can end.
    std::thread releaser([&] {
      for (int i = 0; i < 15000 && !log_.Has(L"BuzzerModule;Failed to terminate monitor thread"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      ce::SetEvent(holder.release);
    });
    // Destroying the module must log the stop failure instead of throwing, and must wait for the
    // thread.
    EXPECT_NO_THROW(module.reset());
    releaser.join();
    MouseHook::Instance().RemoveObserver(&holder);
  }
  EXPECT_TRUE(log_.Has(L"BuzzerModule;Failed to terminate monitor thread"));
  // The thread ended once released: a buzzer enabled again gets a notifier of its own.
  clock.SetWaitGraceMs(60000);
  BuzzerModule again;
  EXPECT_TRUE(MouseHook::Instance().IsRunning());
  Touch();
  // Two clicks in all by now: the held touch's and this one, which shows the new notifier thread
  // delivers.
  ASSERT_TRUE(WaitUntil([&] { return Clicks(panel_.root()).size() == 2; }));
}

TEST_F(BuzzerTest, TheEndOfTheModuleRemovesTheHook) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "2000")));
  {
    BuzzerModule module;
    EXPECT_TRUE(MouseHook::Instance().IsInstalled());
  }
  // Destroying the module removes the hook, stops its thread and clears the marker, with no reload
  // in between.
  EXPECT_FALSE(MouseHook::Instance().IsInstalled());
  EXPECT_FALSE(MouseHook::Instance().IsRunning());
  EXPECT_FALSE(Hooked(panel_.root()));
}

}  // namespace
