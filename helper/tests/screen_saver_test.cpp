// The screen saver module: "ScreenSaverConfig.xml" and the codes of "ORVAVestrumScreenSaverMsg", the
// back-light record it sends, the black window and the cursor, and the back-light brought back after
// any interleaving of activations and touches. The test plays the power manager: it holds the two
// activity events and sets them as touches and idleness would; the clock is virtual and moves only
// when the test moves it, so the end of a thread is always waited for in real time.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <random>
#include <thread>

#include "ScreenSaverException.h"
#include "ScreenSaverModule.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/control.h"
#include "helper_fixture.h"

namespace {

using Record = std::array<ce::DWORD, 4>;
constexpr Record kUserLevels = {200, 11, 180, 22};  // words 1 and 3 belong to the driver

const wchar_t* const kConfig = L"\\MMCMemory\\Vestrum\\ScreenSaverConfig.xml";

std::string Config(const std::string& enabled, const std::string& timeout, const std::string& level) {
  return "<?xml version=\"1.0\"?>\n<ScreenSaver><Settings><Enabled>" + enabled + "</Enabled><UserInactivityTimeout>" +
         timeout + "</UserInactivityTimeout><MinLuminosityLevel>" + level + "</MinLuminosityLevel></Settings></ScreenSaver>\n";
}

class ScreenSaverTest : public ::testing::Test {
 protected:
  ScreenSaverTest() {
    clock_ = &panel_.UseVirtualClock();
    clock_->SetWaitGraceMs(60000);
    ce::testing::MakePanelDir(L"\\MMCMemory\\Vestrum");
    active_ = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, ce::kUserActivityActiveEvent);
    inactive_ = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, ce::kUserActivityInactiveEvent);
    Touch();
    SetBackLight(kUserLevels);
  }
  ~ScreenSaverTest() override {
    ce::CloseHandle(active_);
    ce::CloseHandle(inactive_);
  }

  // As the power manager shows a touch and its idle report.
  void Touch() {
    ce::ResetEvent(inactive_);
    ce::SetEvent(active_);
  }
  void Idle() {
    ce::ResetEvent(active_);
    ce::SetEvent(inactive_);
  }

  static Record BackLight() {
    Record r{};
    ce::HANDLE h = ce::CreateFileW(L"BKL1:", ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                   ce::OPEN_EXISTING, 0, nullptr);
    ce::DeviceIoControl(h, ce::IOCTL_BKL_GET_SETTINGS, nullptr, 0, r.data(), 16, nullptr, nullptr);
    ce::CloseHandle(h);
    return r;
  }
  static void SetBackLight(Record r) {
    ce::HANDLE h = ce::CreateFileW(L"BKL1:", ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                   ce::OPEN_EXISTING, 0, nullptr);
    ce::DeviceIoControl(h, ce::IOCTL_BKL_SET_SETTINGS, r.data(), 16, nullptr, 0, nullptr, nullptr);
    ce::CloseHandle(h);
  }
  static Record Dimmed(ce::DWORD level) { return {level, kUserLevels[1], level, kUserLevels[3]}; }

  // The black window's messages reach it on this thread, which made it.
  static void Pump() {
    ce::MSG msg;
    while (ce::PeekMessageW(&msg, nullptr, 0, 0, ce::PM_REMOVE)) ce::DispatchMessageW(&msg);
  }
  // Pumps until the condition holds (at most 30 s of real time), moving the clock a minute on now and
  // then, so that a time-out the monitor waits for passes.
  bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 15000; ++i) {
      Pump();
      if (condition()) return true;
      if (i % 10 == 9) clock_->Advance(60000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }
  static bool BlackWindowShown() {
    ce::HWND window = ce::FindWindowW(ScreenSaverModule::kWindowClass, nullptr);
    return window != nullptr && ce::IsWindowVisible(window);
  }

  static ce::LRESULT Send(ScreenSaverModule& module, ce::WPARAM code, ce::LPARAM value) {
    return module.HandleMessage(nullptr, 0, code, value);
  }

  ce::testing::TempPanel panel_;
  ce::VirtualClock* clock_ = nullptr;
  LogCapture log_;
  ce::HANDLE active_ = nullptr;
  ce::HANDLE inactive_ = nullptr;
};

TEST_F(ScreenSaverTest, SettingsFileValuesAndAnswersOfTheReload) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    ce::LRESULT answer;
    bool enabled;
    std::uint32_t timeout;
    std::int32_t level;
  } cases[] = {
      {"no file", std::nullopt, 2, false, 60000, 0},
      {"empty file", "", 2, false, 60000, 0},
      {"not XML", "Enabled=1", 2, false, 60000, 0},
      {"other root", "<Saver><Settings/></Saver>", 2, false, 60000, 0},
      {"a value missing", "<ScreenSaver><Settings><Enabled>1</Enabled></Settings></ScreenSaver>", 2, false, 60000, 0},
      {"enabled not boolean", Config("yes", "1000", "10"), 2, false, 60000, 0},
      {"time-out beyond 32 bits", Config("1", "99999999999", "10"), 2, false, 60000, 0},
      {"negative level", Config("1", "1000", "-5"), 2, false, 60000, 0},
      {"enabled", Config("true", "1000", "128"), 0, true, 1000, 128},
      {"-1 waits without limit, level kept above 255", Config("1", "-1", "300"), 0, true, 4294967295u, 300},
      {"disabled", Config("false", "5000", "0"), 0, false, 5000, 0},
  };
  for (const auto& c : cases) {
    ce::DeleteFileW(kConfig);
    if (c.file) {
      ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, *c.file));
    }
    log_.Clear();
    ScreenSaverModule module;
    EXPECT_EQ(Send(module, 1, 0), c.answer) << c.name;
    EXPECT_EQ(module.Enabled(), c.enabled) << c.name;
    EXPECT_EQ(module.Saver() != nullptr, c.enabled) << c.name;
    EXPECT_EQ(module.Timeout(), c.timeout) << c.name;
    EXPECT_EQ(module.Level(), c.level) << c.name;
    const std::size_t errors = log_.Texts(1).size();
    EXPECT_EQ(errors, c.answer == 2 ? 2u : 0u) << c.name << ": one line at the start, one at the reload";
    const std::wstring loaded = L"ScreenSaverModule;settings loaded;timeout: " + std::to_wstring(c.timeout) +
                                L" backlight: " + std::to_wstring(c.level) + L" enabled: " + (c.enabled ? L"1" : L"0");
    EXPECT_EQ(log_.Has(loaded), c.answer == 0) << c.name;
  }
}

TEST_F(ScreenSaverTest, MessageCodesTheirAnswersAndEffects) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("0", "1000", "0")));
  ScreenSaverModule module;
  struct Step {
    ce::WPARAM code;
    ce::LPARAM value;
    ce::LRESULT answer;
    bool saver;
    std::uint32_t timeout;
    std::int32_t level;
  } steps[] = {
      {2, 1, 0, true, 1000, 0},      // a saver with its own defaults, settings unchanged
      {2, 0, 0, false, 1000, 0},     // removed
      {3, 0, 3, false, 1000, 0},     // time-out below 1
      {3, 4000, 0, false, 4000, 0},  // taken; disabled, so no saver
      {4, 256, 3, false, 4000, 0},
      {4, -1, 3, false, 4000, 0},
      {4, 128, 0, false, 4000, 128},
      {5, 1, 0, true, 4000, 128},  // enabled and active at once
      {6, 1, 1, true, 4000, 128},
      {0, 1, 1, true, 4000, 128},
      {5, 0, 0, false, 4000, 128},  // disabled
  };
  for (const auto& s : steps) {
    log_.Clear();
    EXPECT_EQ(Send(module, s.code, s.value), s.answer) << s.code << "," << s.value;
    EXPECT_EQ(module.Saver() != nullptr, s.saver) << s.code << "," << s.value;
    EXPECT_EQ(module.Timeout(), s.timeout) << s.code << "," << s.value;
    EXPECT_EQ(module.Level(), s.level) << s.code << "," << s.value;
    EXPECT_EQ(log_.Texts(2), (std::vector<std::wstring>{
                                 L"ScreenSaverModule;message received " + std::to_wstring(s.code),
                                 L"ScreenSaverModule;message handled " + std::to_wstring(s.code) + L" result: " +
                                     std::to_wstring(s.answer)}));
  }
  EXPECT_EQ(ce::testing::GetPanelFile(kConfig), Config("0", "1000", "0")) << "codes 3 and 4 write nothing";
}

// Level from the settings → what the back-light is dimmed to, and whether the black window covers it.
TEST_F(ScreenSaverTest, LevelGivesTheDimmedBrightnessAndTheBlackWindowOnlyAtZero) {
  struct Case {
    const char* level;
    ce::DWORD dimmed;
    bool black;
  } cases[] = {{"0", 0, true}, {"1", 0, false}, {"128", 127, false}, {"255", 254, false}, {"300", 298, false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1000", c.level)));
    ScreenSaverModule module;
    ASSERT_NE(module.Saver(), nullptr);
    EXPECT_EQ(module.Saver()->ShowsBlackScreen(), c.black) << c.level;
    Idle();
    ASSERT_TRUE(WaitUntil([&] { return BackLight() == Dimmed(c.dimmed); })) << c.level;
    EXPECT_TRUE(module.Saver()->IsActive());
    EXPECT_EQ(BlackWindowShown(), c.black) << c.level;
    EXPECT_EQ(ce::CursorDisplayCount(), c.black ? -1 : 0) << c.level;
    Touch();
    ASSERT_TRUE(WaitUntil([&] { return BackLight() == kUserLevels && !BlackWindowShown(); })) << c.level;
    EXPECT_EQ(ce::CursorDisplayCount(), 0) << c.level;
  }
}

// The brightness to come back to is read when dimming, so a level the user set meanwhile is kept;
// words 1 and 3 always go back as the device gave them when the saver opened it.
TEST_F(ScreenSaverTest, RestoreBringsBackTheBrightnessSeenWhenDimming) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1000", "64")));
  ScreenSaverModule module;
  SetBackLight({150, 99, 140, 98});  // the user's new brightness; the driver's own words change too
  Idle();
  ASSERT_TRUE(WaitUntil([&] { return BackLight()[0] == 63; }));
  EXPECT_EQ(BackLight(), (Record{63, 11, 63, 22}));
  Touch();
  ASSERT_TRUE(WaitUntil([&] { return BackLight()[0] == 150; }));
  EXPECT_EQ(BackLight(), (Record{150, 11, 140, 22}));
}

// Code 5 activates at once, whatever the monitor waited for; the next touch brings the light back.
TEST_F(ScreenSaverTest, ActivatedAtOnceTheNextTouchBringsTheLightBack) {
  ScreenSaverModule module;  // no file: disabled
  ASSERT_EQ(module.Saver(), nullptr);
  ASSERT_EQ(Send(module, 5, 1), 0);  // the user is active: the monitor waits for the idle report
  ASSERT_NE(module.Saver(), nullptr);
  EXPECT_TRUE(module.Saver()->IsActive());
  EXPECT_EQ(BackLight(), Dimmed(0));
  ASSERT_TRUE(WaitUntil([] { return BlackWindowShown(); }));
  EXPECT_FALSE(ce::testing::GetPanelFile(kConfig)) << "enabling through the message writes no file";
  Touch();
  ASSERT_TRUE(WaitUntil([&] { return BackLight() == kUserLevels && !BlackWindowShown(); }));
  EXPECT_FALSE(module.Saver()->IsActive());
  // Again while the monitor itself already dimmed: the light comes back to the user's, not the dim level.
  Idle();
  ASSERT_TRUE(WaitUntil([&] { return module.Saver()->IsActive(); }));
  ASSERT_EQ(Send(module, 5, 1), 0);
  ASSERT_EQ(Send(module, 5, 1), 0);
  Touch();
  ASSERT_TRUE(WaitUntil([&] { return BackLight() == kUserLevels && !module.Saver()->IsActive(); }));
}

// Messages on the main thread and activity on the monitor's thread in any order: a touch at the end
// always brings the user's brightness back, and the end of the module leaves it there too.
TEST_F(ScreenSaverTest, AnyInterleavingEndsAtFullBrightness) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1", "0")));
  std::mt19937 random(7);
  auto steps = [&](ScreenSaverModule& module) {
    for (int step = 0; step < 12; ++step) {
      switch (random() % 7) {
        case 0: Send(module, 5, 1); break;
        case 1: Send(module, 4, static_cast<ce::LPARAM>(random() % 3)); break;
        case 2: Idle(); break;
        case 3: Touch(); break;
        case 4: Send(module, 3, static_cast<ce::LPARAM>(1 + random() % 5)); break;
        case 5: clock_->Advance(random() % 8); break;
        default: Pump(); break;
      }
      if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
    }
  };
  for (int round = 0; round < 30; ++round) {
    {
      ScreenSaverModule module;
      for (int part = 0; part < 3; ++part) {
        steps(module);
        Touch();
        ASSERT_TRUE(WaitUntil([&] { return BackLight() == kUserLevels && !module.Saver()->IsActive(); })) << round;
        ASSERT_TRUE(WaitUntil([] { return !BlackWindowShown(); })) << round;
      }
      steps(module);  // the module then ends as it stands, possibly dimmed or in the middle of dimming
    }
    EXPECT_EQ(BackLight(), kUserLevels) << round;
    EXPECT_EQ(ce::FindWindowW(ScreenSaverModule::kWindowClass, nullptr), nullptr) << round;
    EXPECT_EQ(ce::CursorDisplayCount(), 0) << round;
    Touch();
  }
}

// The saver goes while the monitor is about to activate it: the monitor is stopped first, so the
// activation cannot come after the light was brought back.
TEST_F(ScreenSaverTest, ASaverRemovedWhileItActivatesLeavesTheLightOn) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1000", "10")));
  ScreenSaverModule module;
  ScreenSaver* saver = module.Saver();
  // An observer ahead of the saver holds the "inactive" report until the removal asks the monitor to
  // end; the saver then activates at the latest possible moment.
  struct Holder : UserInactivityMonitorObserver {
    ce::HANDLE entered = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ce::HANDLE stop = nullptr;
    ~Holder() override { ce::CloseHandle(entered); }
    void OnUserActivity(int& state) override {
      if (state != kInactive) return;
      ce::SetEvent(entered);
      ce::WaitForSingleObject(stop, ce::INFINITE);
    }
  } holder;
  holder.stop = saver->Monitor().StopRequest();
  saver->Monitor().RemoveObserver(saver);
  saver->Monitor().AddObserver(&holder);
  saver->Monitor().AddObserver(saver);
  Idle();
  ASSERT_TRUE(WaitUntil([&] { return ce::WaitForSingleObject(holder.entered, 0) == ce::WAIT_OBJECT_0; }));
  EXPECT_EQ(Send(module, 2, 0), 0);
  EXPECT_EQ(BackLight(), kUserLevels);
}

// The monitor's thread is held past the 20000 ms its stop may take: the end of the saver logs it, waits
// for the thread (it still uses the saver) and leaves the light on.
TEST_F(ScreenSaverTest, AThreadThatDoesNotEndInTimeIsLoggedNotThrown) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1000", "10")));
  ScreenSaverModule module;
  ScreenSaver* saver = module.Saver();
  struct Holder : UserInactivityMonitorObserver {
    ce::HANDLE entered = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ce::HANDLE release = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ~Holder() override {
      ce::CloseHandle(entered);
      ce::CloseHandle(release);
    }
    void OnUserActivity(int& state) override {
      if (state != kInactive) return;
      ce::SetEvent(entered);
      ce::WaitForSingleObject(release, ce::INFINITE);
    }
  } holder;
  saver->Monitor().RemoveObserver(saver);
  saver->Monitor().AddObserver(&holder);
  saver->Monitor().AddObserver(saver);
  Idle();
  ASSERT_TRUE(WaitUntil([&] { return ce::WaitForSingleObject(holder.entered, 0) == ce::WAIT_OBJECT_0; }));
  clock_->SetWaitGraceMs(1);  // the 20000 ms pass at once
  std::thread releaser([&] {
    for (int i = 0; i < 15000 && !log_.Has(L"ScreenSaver;Failed to terminate monitor thread"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ce::SetEvent(holder.release);
  });
  EXPECT_NO_THROW(Send(module, 2, 0));
  releaser.join();
  EXPECT_TRUE(log_.Has(L"ScreenSaver;Failed to terminate monitor thread"));
  EXPECT_EQ(BackLight(), kUserLevels);
}

TEST_F(ScreenSaverTest, WithoutThePowerManagersEventsOnlyCodeFiveActivates) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1", "10")));
  ce::InjectFault({"OpenEventW", ce::ERROR_FILE_NOT_FOUND, 0, -1});
  ScreenSaverModule module;
  ASSERT_NE(module.Saver(), nullptr);
  EXPECT_FALSE(module.Saver()->Monitor().IsRunning());
  Idle();
  // Well past the time-out, with time for a monitor to act at each step: it never activates.
  for (int i = 0; i < 20; ++i) {
    clock_->Advance(60000);
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(module.Saver()->IsActive());
  EXPECT_EQ(Send(module, 5, 1), 0);
  EXPECT_EQ(BackLight(), Dimmed(9));
  ce::ClearInjectedFaults();
}

TEST_F(ScreenSaverTest, BackLightFailuresReachTheCaller) {
  ASSERT_TRUE(ce::testing::PutPanelFile(kConfig, Config("1", "1000", "10")));
  ce::InjectFault({"BKL1:", ce::ERROR_FILE_NOT_FOUND, 0, 1});
  try {
    ScreenSaverModule module;
    ADD_FAILURE() << "made without its back-light";
  } catch (const ScreenBackLightException& e) {
    EXPECT_EQ(e.GetMessage(), L"Driver open failed");
  }
  ScreenSaverModule module;
  ce::InjectFault({"BKL1:0x113040C", ce::ERROR_GEN_FAILURE, 0, 1});
  try {
    Send(module, 5, 1);
    ADD_FAILURE() << "a write that failed went unnoticed";
  } catch (const ScreenBackLightException& e) {
    EXPECT_EQ(e.GetMessage(), L"Cannot update driver settings");
  }
  EXPECT_FALSE(module.Saver()->IsActive());
  ce::ClearInjectedFaults();
  EXPECT_EQ(Send(module, 5, 1), 0);
  EXPECT_TRUE(module.Saver()->IsActive());
}

}  // namespace
