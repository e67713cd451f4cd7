// The power manager's user-activity events: set by activity and idleness from any panel process,
// and turned idle after the panel's idle time.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/input.h"

namespace {

using ce::testing::TempPanel;

class UserActivity : public ::testing::Test {
 protected:
  explicit UserActivity(std::uint32_t idleMs = 60000) : panel_(Config(idleMs)) {
    active_ = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, ce::kUserActivityActiveEvent);
    inactive_ = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, ce::kUserActivityInactiveEvent);
  }
  ~UserActivity() override {
    ce::StopPowerManager();
    ce::CloseHandle(active_);
    ce::CloseHandle(inactive_);
  }
  static ce::PanelConfig Config(std::uint32_t idleMs) {
    auto config = ce::PanelConfig::Default();
    config.idleTimeoutMs = idleMs;
    return config;
  }
  // "A" while only the active event is set, "I" while only the inactive one is.
  std::string State() {
    bool a = ce::WaitForSingleObject(active_, 0) == ce::WAIT_OBJECT_0;
    bool i = ce::WaitForSingleObject(inactive_, 0) == ce::WAIT_OBJECT_0;
    return a && !i ? "A" : i && !a ? "I" : a ? "both" : "none";
  }
  // Waits up to two seconds of host time for a state.
  std::string StateWithin(const std::string& wanted) {
    for (int i = 0; i < 200 && State() != wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return State();
  }
  int Run(const char* what) {
    return ce::testing::RunProgram(panel_.root(), {ce::testing::ProgramPath("platform_misc_activity"), what});
  }

  TempPanel panel_;
  ce::HANDLE active_;
  ce::HANDLE inactive_;
};

TEST_F(UserActivity, ActivityAndIdlenessFromAnotherProcess) {
  EXPECT_EQ(State(), "none");
  ASSERT_EQ(Run("activity"), 0);
  EXPECT_EQ(State(), "A");
  ASSERT_EQ(Run("idle"), 0);
  EXPECT_EQ(State(), "I");
  ce::SignalUserActivity();
  EXPECT_EQ(State(), "A");
}

// Named events are opened only where some process holds them; the power manager's always are: asked
// for where nobody runs it, it starts.
TEST(OpenEvent, OpensHeldEventsAndThePowerManagersAlways) {
  TempPanel panel;
  EXPECT_EQ(ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, L"Nobody/Holds"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);
  ce::HANDLE held = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"Some/Event");
  ce::HANDLE opened = ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, L"SOME/EVENT");
  ASSERT_NE(opened, nullptr);
  ce::SetEvent(opened);
  EXPECT_EQ(ce::WaitForSingleObject(held, 0), ce::WAIT_OBJECT_0) << "the same event";
  ce::HANDLE mutex = ce::CreateMutexW(nullptr, ce::FALSE, L"Some/Mutex");
  EXPECT_EQ(ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, L"Some/Mutex"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);

  ce::HANDLE active = ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, ce::kUserActivityActiveEvent);
  ce::HANDLE inactive = ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, ce::kUserActivityInactiveEvent);
  ASSERT_NE(active, nullptr);
  ASSERT_NE(inactive, nullptr);
  EXPECT_EQ(ce::WaitForSingleObject(active, 0), ce::WAIT_OBJECT_0) << "active since the boot";
  EXPECT_EQ(ce::WaitForSingleObject(inactive, 0), ce::WAIT_TIMEOUT);
  ce::StopPowerManager();
  for (ce::HANDLE h : {held, opened, mutex, active, inactive}) ce::CloseHandle(h);
}

class ShortIdleTime : public UserActivity {
 protected:
  ShortIdleTime() : UserActivity(1000) {}
};

TEST_F(ShortIdleTime, ActivityTurnsIdleAfterTheIdleTime) {
  auto& clock = panel_.UseVirtualClock();
  ce::SignalUserActivity();
  ASSERT_EQ(State(), "A");
  clock.Advance(600);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(State(), "A");
  // New activity starts the idle time again.
  ce::SignalUserActivity();
  clock.Advance(600);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(State(), "A");
  clock.Advance(400);
  EXPECT_EQ(StateWithin("I"), "I");
}

TEST_F(ShortIdleTime, AManagerStartedLaterCatchesUp) {
  auto& clock = panel_.UseVirtualClock();
  ASSERT_EQ(Run("activity"), 0);  // that process's manager ended with it
  clock.Advance(5000);
  ce::StartPowerManager();
  ce::StartPowerManager();
  EXPECT_EQ(StateWithin("I"), "I");
  ce::StopPowerManager();
  ce::StopPowerManager();
}

}  // namespace
