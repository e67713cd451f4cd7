// Start-up: the command line, the single-instance guard, and the hand-overs to the installed copy
// and to the helper, run with the built program as a panel process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "CommandLine.h"
#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "Startup.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "manager_fixture.h"

namespace {

using manager_testing::SetHelperAutorun;

// The table shows how CommandLine treats its input. "-wait" sets wait, but "-WAIT" does not. The
// extension check ignores case, so ".VRP" counts. A bare ".vrp" is accepted, while "vrp" and
// "a.vrp.bak" give an empty path. When two paths are given, the quoted last one wins.
TEST(CommandLineTest, Arguments) {
  struct Case {
    const wchar_t* line;
    const wchar_t* repository;
    bool wait;
    bool downgrade;
  };
  const Case cases[] = {
      {L"", L"", false, false},
      {L"\\SDMemory\\a.VRP", L"\\SDMemory\\a.VRP", false, false},
      {L".vrp", L".vrp", false, false},
      {L"vrp", L"", false, false},
      {L"-WAIT a.vrp", L"a.vrp", false, false},
      {L"-wait first.vrp \"\\Hard Disk\\second one.vrp\"", L"\\Hard Disk\\second one.vrp", true, false},
      {L"-continueWinCeOs17Downgrade \\x.vrp -other", L"\\x.vrp", false, true},
      {L"a.vrp.bak", L"", false, false},
  };
  for (const auto& c : cases) {
    CommandLine line(c.line);
    EXPECT_EQ(line.repositoryPath, c.repository) << c.line;
    EXPECT_EQ(line.wait, c.wait) << c.line;
    EXPECT_EQ(line.continueDowngrade, c.downgrade) << c.line;
  }
}

// Values 0 to 4 pass through unchanged, and anything outside that range becomes 3. For example, 5
// and -1 both give 3, while 4 stays 4.
TEST(LogLevel, OutsideZeroToFourBecomesThree) {
  const std::pair<int, int> cases[] = {{7, 3}, {-1, 3}, {4, 4}, {0, 0}, {2, 2}, {5, 3}};
  for (auto [in, out] : cases) EXPECT_EQ(ClampLogLevel(in), out) << in;
}

// A manager restarted with "-wait" tries again while the instance that started it ends, and gives up
// after 40 tries; without "-wait" it gives up at once. The clock ends the other instance after a
// number of sleeps.
TEST(SingleInstance, WaitRetriesWhileTheOtherInstanceEnds) {
  struct Case {
    bool wait;
    int otherEndsAfter;  // sleeps; -1: never, 0: no other instance
    bool first;
    int sleeps;
  };
  // In {true, 3, true, 3}, the other handle closes on the third sleep, so the next retry succeeds
  // after exactly 3 sleeps. With -1 the mutex is never freed, so all 40 tries sleep. Without wait,
  // nothing sleeps.
  const Case cases[] = {{false, 3, false, 0}, {true, 3, true, 3}, {true, -1, false, 40}, {true, 0, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "wait " << c.wait << ", other ends after " << c.otherEndsAfter);
    ce::testing::TempPanel panel;
    // The other instance's mutex exists only when otherEndsAfter is not 0. The 0 case therefore
    // starts with no rival.
    ce::HANDLE other = c.otherEndsAfter != 0 ? ce::CreateMutexW(nullptr, ce::FALSE, L"OrvaVestrum.wait") : nullptr;
    struct CountingClock : ce::VirtualClock {
      std::function<void()> onSleep;
      // The base SleepMs still runs so virtual time advances; only then does the test hook count
      // the sleep.
      void SleepMs(std::uint64_t ms) override {
        VirtualClock::SleepMs(ms);
        onSleep();
      }
    };
    auto clock = std::make_shared<CountingClock>();
    int sleeps = 0;
    clock->onSleep = [&] {
      // The sleep count starts at 1 and only grows, so -1 never matches and that case keeps the
      // rival alive.
      if (++sleeps == c.otherEndsAfter && other != nullptr) {
        ce::CloseHandle(other);
        other = nullptr;
      }
    };
    // The previous clock is kept so it can be restored once the mutex under test is destroyed at
    // the end of the inner block.
    std::shared_ptr<ce::Clock> previous = ce::InstallClock(clock);
    {
      SingleInstanceMutex mutex(L"OrvaVestrum.wait");
      EXPECT_EQ(WaitForFirstInstance(mutex, c.wait), c.first);
    }
    ce::InstallClock(previous);
    EXPECT_EQ(sleeps, c.sleeps);
    // This only fires in the -1 case, where the hook never closed the rival handle.
    if (other != nullptr) ce::CloseHandle(other);
  }
}

// The restarted manager must not find only its own handle keeping the first instance's mutex alive.
TEST(SingleInstance, RetryFindsTheMutexFreeOnceTheOtherInstanceEnded) {
  ce::testing::TempPanel panel;
  ce::HANDLE other = ce::CreateMutexW(nullptr, ce::FALSE, L"OrvaVestrum.test");
  SingleInstanceMutex mine(L"OrvaVestrum.test");
  // While another handle holds the name, neither the first check nor a retry reports a first
  // instance.
  EXPECT_FALSE(mine.IsFirstInstance());
  EXPECT_FALSE(mine.Retry());
  ce::CloseHandle(other);
  // After the rival closes, Retry succeeds, so the object's own handle does not count as another
  // instance.
  EXPECT_TRUE(mine.Retry());
}

TEST(HelperAutorunCheck, LaunchAndDependEntries) {
  struct Case {
    const wchar_t* launch;
    bool depend;
    bool present;
  };
  const Case cases[] = {{L"\\MMCMemory\\Vestrum\\VestrumHelper.exe", true, true},
                        {L"\\mmcmemory\\VESTRUM\\vestrumhelper.EXE", true, true},
                        {L"\\MMCMemory\\Vestrum\\VestrumHelper.exe", false, false},
                        {L"\\MMCMemory\\Other\\VestrumHelper.exe", true, false}};
  for (const auto& c : cases) {
    ce::testing::TempPanel panel;
    EXPECT_FALSE(IsHelperAutorunPresent());
    // Matching ignores case in the whole launch path, as the second case shows. A Depend entry is
    // required, and a helper in another directory does not match.
    SetHelperAutorun(c.launch, c.depend);
    EXPECT_EQ(IsHelperAutorunPresent(), c.present) << c.launch;
  }
  ce::testing::TempPanel panel;
  // A fresh panel gets a Depend value stored as binary rather than text, which is not accepted as
  // the helper's autorun.
  OrvaUtils::Registry::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
  OrvaUtils::Registry::SetDword(init, L"Launch61", 5);
  OrvaUtils::Registry::SetBinary(init, L"Depend61", {0x32, 0});
  EXPECT_FALSE(IsHelperAutorunPresent()) << "not a text";
}

// The built manager, run as a panel program; the programs it starts are played by a recorder.
class StartupRun : public ::testing::Test {
 protected:
  StartupRun() {
    // Both the copy and the installed manager can run the real program. Here installedIsReal_ is
    // false, so the installed path and the helper are played by the recorder, which writes
    // started.txt.
    ce::PanelConfig config = *panel_.panel().Config();
    const std::string vestrum = ce::testing::ProgramPath("vestrum");
    const std::string recorder = ce::testing::ProgramPath("manager_recorder");
    config.programs.push_back({L"VestrumCopy.exe", vestrum, {}});
    config.programs.push_back({L"Vestrum.exe", installedIsReal_ ? vestrum : recorder, {}});
    config.programs.push_back({L"VestrumHelper.exe", recorder, {}});
    panel_.panel().UpdateConfig(config);
    ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
    // Image files are written on the host so that the three panel paths exist as files.
    for (const wchar_t* image : {L"\\MMCMemory\\Vestrum\\Vestrum.exe", L"\\MMCMemory\\Vestrum\\VestrumHelper.exe",
                                 L"\\MMCMemory\\VestrumCopy.exe"})
      ce::testing::WriteHostFile(panel_.HostPath(image), "image");
  }
  // Runs a panel program to its end; its exit code.
  ce::DWORD Run(const std::wstring& image, const std::wstring& arguments) {
    // CreateProcessW takes a writable command line, hence the copy. 0xFFFF marks a start that
    // failed.
    std::wstring line = arguments;
    ce::PROCESS_INFORMATION pi{};
    if (!ce::CreateProcessW(image.c_str(), line.data(), nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
      ADD_FAILURE() << "cannot start, error " << ce::GetLastError();
      return 0xFFFF;
    }
    EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, 60000), ce::WAIT_OBJECT_0);
    ce::DWORD code = 0;
    ce::GetExitCodeProcess(pi.hProcess, &code);
    ce::CloseHandle(pi.hProcess);
    ce::CloseHandle(pi.hThread);
    return code;
  }
  // The recorder's notes, once the started program had time to write them.
  std::string Started() {
    // The file is polled up to 200 times, 50 ms apart, which is about 10 seconds. An empty result
    // means nothing was started in that time.
    const std::string path = panel_.HostPath(L"\\MMCMemory\\started.txt");
    for (int i = 0; i < 200; ++i) {
      std::string text = ce::testing::ReadHostFile(path);
      if (!text.empty()) return text;
      ce::Sleep(50);
    }
    return "";
  }
  bool installedIsReal_ = false;
  ce::testing::TempPanel panel_;
};

TEST_F(StartupRun, CopyElsewhereStartsTheInstalledManagerWithWait) {
  // Because the helper autorun is present, the copy starts the installed manager with only -wait
  // and drops the given repository.
  SetHelperAutorun(GetHelperExePath());
  EXPECT_EQ(Run(L"\\MMCMemory\\VestrumCopy.exe", L"\\SDMemory\\given.vrp"), 0u);
  EXPECT_EQ(Started(), "\\MMCMemory\\Vestrum\\Vestrum.exe|-wait\n") << "the repository is not handed on";
}

TEST_F(StartupRun, MissingHelperAutorunStartsTheHelperEvenWithARepository) {
  // Without the autorun entry, the helper is started with no arguments, and the repository is
  // ignored.
  EXPECT_EQ(Run(L"\\MMCMemory\\VestrumCopy.exe", L"\\SDMemory\\given.vrp"), 0u);
  EXPECT_EQ(Started(), "\\MMCMemory\\Vestrum\\VestrumHelper.exe|\n");
}

TEST_F(StartupRun, SecondInstanceEndsAtOnceWithOne) {
  // Holding "OrvaVestrum.0" makes the started copy a second instance. It must exit with 1, start
  // nothing and write no log file.
  ce::HANDLE first = ce::CreateMutexW(nullptr, ce::FALSE, L"OrvaVestrum.0");
  EXPECT_EQ(Run(L"\\MMCMemory\\VestrumCopy.exe", L""), 1u);
  EXPECT_EQ(ce::testing::ReadHostFile(panel_.HostPath(L"\\MMCMemory\\started.txt")), "");
  EXPECT_EQ(ce::GetFileAttributesW(L"\\MMCMemory\\vestrum_log0.txt"), ce::INVALID_FILE_ATTRIBUTES) << "no log line";
  ce::CloseHandle(first);
}

}  // namespace
