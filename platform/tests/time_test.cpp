/*
 * Checks the ce time layer: a tick count measured from a boot file under the panel's run
 * directory, virtual and manual clocks, a system time set per panel, FILETIME and SYSTEMTIME
 * conversion with range checks, local time from the panel's time zone bias, and the rand
 * generator. Date builds SYSTEMTIME values and Value/Make pack FILETIME halves to and from one
 * 64-bit number. Text formats a SYSTEMTIME, day of week included, so a whole time is compared as
 * one string.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ce/process.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "ce_testing.h"

namespace {

using ce::FILETIME;
using ce::SYSTEMTIME;

// Fields are narrowed to WORD. The day of week is left 0, so a correct dow in Text output must
// come from the conversion functions.
SYSTEMTIME Date(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME t{};
  t.wYear = static_cast<ce::WORD>(y);
  t.wMonth = static_cast<ce::WORD>(mo);
  t.wDay = static_cast<ce::WORD>(d);
  t.wHour = static_cast<ce::WORD>(h);
  t.wMinute = static_cast<ce::WORD>(mi);
  t.wSecond = static_cast<ce::WORD>(s);
  t.wMilliseconds = static_cast<ce::WORD>(ms);
  return t;
}

// The high half is shifted 32 bits above the low half; Make splits the value back, so
// Make(0x100000000) has low 0 and high 1.
std::uint64_t Value(const FILETIME& f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; }
FILETIME Make(std::uint64_t v) { return {static_cast<ce::DWORD>(v), static_cast<ce::DWORD>(v >> 32)}; }

// The year uses at least four digits and widens for 30827; the buffer of 64 chars holds the
// longest case.
std::string Text(const SYSTEMTIME& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u.%03u dow%u", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
  return buffer;
}

double RealSeconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Twelve sleeps of 5000 ms advance ticks by exactly 60000. Twelve unsatisfied 5000 ms waits add
// another 60000, giving 120000, all in under 2 s of real time.
TEST(VirtualClock, PollingLoopsCostNoRealTime) {
  ce::testing::TempPanel panel;
  panel.UseVirtualClock();
  const auto start = std::chrono::steady_clock::now();
  const ce::DWORD before = ce::GetTickCount();
  for (int i = 0; i < 12; ++i) ce::Sleep(5000);
  EXPECT_EQ(ce::GetTickCount() - before, 60000u);
  // A timed wait that nothing satisfies moves the clock to its deadline instead of blocking.
  ce::HANDLE event = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(ce::WaitForSingleObject(event, 5000), ce::WAIT_TIMEOUT);
  EXPECT_EQ(ce::GetTickCount() - before, 120000u);
  EXPECT_LT(RealSeconds(start), 2.0);
  ce::CloseHandle(event);
}

// Advancing by 0xFFFFFFFF − 5 puts the count at 0xFFFFFFFA. A 10 ms sleep wraps it to 4, and
// unsigned DWORD subtraction still gives 10.
TEST(VirtualClock, TickCountWrapsAndDifferencesStayRight) {
  ce::testing::TempPanel panel;
  auto& clock = panel.UseVirtualClock();
  clock.Advance(0xFFFFFFFFull - 5);
  const ce::DWORD before = ce::GetTickCount();
  EXPECT_EQ(before, 0xFFFFFFFAu);
  ce::Sleep(10);
  const ce::DWORD after = ce::GetTickCount();
  EXPECT_EQ(after, 4u);
  EXPECT_EQ(static_cast<ce::DWORD>(after - before), 10u);
  // Moving to a point in the past is ignored: another thread may be ahead.
  clock.AdvanceTo(3);
  EXPECT_EQ(ce::GetTickCount(), 4u);
}

// The boot file holds a millisecond count, a space, then a boot id. stoull reads the leading
// number, and bootId is everything after the first space.
TEST(TickCount, CountsFromThePanelBootKeptUnderRun) {
  ce::testing::TempPanel panel;
  const std::string bootFile = panel.panel().RunDir() + "/boot";
  const ce::DWORD first = ce::GetTickCount();
  EXPECT_LT(first, 5000u);
  const std::string content = ce::testing::ReadHostFile(bootFile);
  ASSERT_FALSE(content.empty());
  const auto bootMs = std::stoull(content);
  const std::string bootId = content.substr(content.find(' ') + 1);

  // A boot 100 s ago, as another process of the panel wrote it.
  ce::testing::WriteHostFile(bootFile + ".x", std::to_string(bootMs - 100000) + " " + bootId);
  std::rename((bootFile + ".x").c_str(), bootFile.c_str());
  EXPECT_NEAR(static_cast<double>(ce::GetTickCount()), 100000.0 + first, 3000.0);

  // A panel boot empties run/: counting starts again. A file from another host boot or a damaged
  // one is replaced the same way.
  for (const std::string& replacement : {std::string(), std::to_string(bootMs - 100000) + " other-boot\n",
                                         std::string("garbage\n")}) {
    std::remove(bootFile.c_str());
    if (!replacement.empty()) {
      ce::testing::WriteHostFile(bootFile + ".x", replacement);
      std::rename((bootFile + ".x").c_str(), bootFile.c_str());
    }
    EXPECT_LT(ce::GetTickCount(), 5000u) << replacement;
  }
}

TEST(TickCount, EveryPanelProcessAgreesAndSeesTheSetTime) {
  ce::testing::TempPanel panel;
  // A boot time of 1 paired with the host's real boot id is accepted, so parent and child count
  // from the same point. The child writes its tick count and year, which must match the parent's
  // within 10 s and show the set year 2041.
  ce::testing::WriteHostFile(panel.panel().RunDir() + "/boot", "1 " + ce::testing::ReadHostFile("/proc/sys/kernel/random/boot_id"));
  SYSTEMTIME future = Date(2041, 5, 6, 7, 8, 9);
  ASSERT_TRUE(ce::SetSystemTime(&future));
  const std::string out = panel.root() + "/clock.txt";
  ASSERT_EQ(ce::testing::RunProgram(panel.root(), {ce::testing::ProgramPath("platform_sync_child"), "clock", out}), 0);
  unsigned childTick = 0, childYear = 0;
  std::ifstream(out) >> childTick >> childYear;
  EXPECT_NEAR(static_cast<double>(childTick), static_cast<double>(ce::GetTickCount()), 10000.0);
  EXPECT_EQ(childYear, 2041u);
}

// A panel on its manual clock: its programs count ticks on it and sleep until it is moved on.
TEST(ManualClock, PanelProgramsSleepUntilTheClockIsMovedOn) {
  ce::testing::TempPanel panel;
  const std::string out = panel.root() + "/ticks.txt";
  ce::PanelConfig config = *panel.panel().Config();
  config.programs.push_back({L"Ticks.exe", ce::testing::ProgramPath("platform_sync_child"), {"sleep", out, "1000"}});
  panel.panel().UpdateConfig(config);
  ce::testing::WriteHostFile(panel.HostPath(L"\\MMCMemory\\Ticks.exe"), "image");

  // With the manual clock off there is no reading, and advancing it throws. Once on, an advance
  // returns the new reading, and switching it on again keeps that reading.
  EXPECT_FALSE(ce::PanelManualClockReading());
  EXPECT_THROW(ce::AdvancePanelManualClock(1), ce::PanelError);
  ce::SetPanelManualClock(true);
  EXPECT_EQ(ce::AdvancePanelManualClock(7000), 7000u);
  ce::SetPanelManualClock(true);
  EXPECT_EQ(ce::PanelManualClockReading(), 7000u) << "switching it on again keeps the reading";

  ce::PROCESS_INFORMATION pi{};
  std::wstring cmd;
  ASSERT_TRUE(ce::CreateProcessW(L"\\MMCMemory\\Ticks.exe", cmd.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
  auto lines = [&] {
    std::vector<unsigned> ticks;
    std::ifstream in(out);
    for (unsigned t = 0; in >> t;) ticks.push_back(t);
    return ticks;
  };
  // Polls for up to 3000 × 10 ms for the child's first tick line.
  for (int i = 0; i < 3000 && lines().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(lines().size(), 1u);
  // 400 of the child's 1000 ms sleep; a real 100 ms pause shows the child has not woken. The
  // following 600 ms ends the sleep, and the two lines differ by exactly 1000.
  ce::AdvancePanelManualClock(400);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(lines().size(), 1u) << "still asleep: 600 ms to go";
  ce::AdvancePanelManualClock(600);
  EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, ce::INFINITE), ce::WAIT_OBJECT_0);
  ASSERT_EQ(lines().size(), 2u);
  EXPECT_EQ(lines()[1] - lines()[0], 1000u);
  ce::CloseHandle(pi.hProcess);
  ce::CloseHandle(pi.hThread);

  ce::SetPanelManualClock(false);
  EXPECT_FALSE(ce::PanelManualClockReading());
}

TEST(SystemTime, SetTimeIsKeptForThePanelAcrossBoots) {
  ce::testing::TempPanel panel;
  SYSTEMTIME wanted = Date(2031, 12, 31, 23, 59, 30);
  // The set time is stored for this panel. Making other current shows a different year, and
  // removing the boot file does not reset the stored time. The check accepts 23:59 or a rollover
  // into 2032, since real seconds pass.
  ASSERT_TRUE(ce::SetSystemTime(&wanted));
  ce::testing::TempPanel other;  // another panel keeps its own clock
  SYSTEMTIME t{};
  ce::GetSystemTime(&t);
  EXPECT_NE(t.wYear, 2031);
  ce::Panel::SetCurrent(panel.shared());
  std::remove((panel.panel().RunDir() + "/boot").c_str());  // a boot does not touch it
  ce::GetSystemTime(&t);
  EXPECT_TRUE((t.wYear == 2031 && t.wMonth == 12 && t.wDay == 31 && t.wHour == 23 && t.wMinute == 59) ||
              (t.wYear == 2032 && t.wMonth == 1 && t.wDay == 1))
      << Text(t);

  // 2031 is not a leap year, so February 29 is refused.
  SYSTEMTIME bad = Date(2031, 2, 29);
  ce::SetLastError(0);
  EXPECT_FALSE(ce::SetSystemTime(&bad));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

// On the virtual clock, a 90-minute sleep moves the set time from 12:00 to 13:30 and the tick
// count by the same amount. The dev clock file stays empty.
TEST(SystemTime, VirtualClockTakesTheSetTimeAndKeepsTicking) {
  ce::testing::TempPanel panel;
  panel.UseVirtualClock();
  const ce::DWORD tick = ce::GetTickCount();
  SYSTEMTIME wanted = Date(2024, 2, 29, 12, 0, 0);
  ASSERT_TRUE(ce::SetSystemTime(&wanted));
  ce::Sleep(90 * 60 * 1000);
  SYSTEMTIME t{};
  ce::GetSystemTime(&t);
  EXPECT_EQ(Text(t), "2024-02-29 13:30:00.000 dow4");
  EXPECT_EQ(ce::GetTickCount() - tick, 90u * 60 * 1000);
  EXPECT_FALSE(ce::testing::ReadHostFile(panel.panel().DevDir() + "/clock").size());
}

// Each case pairs a date with its FILETIME count of 100 ns units since 1601 and converts it both
// ways. The conversion back also fills in the day of week that Date left at 0.
TEST(FileTime, ConvertsKnownInstantsBothWays) {
  struct Case {
    SYSTEMTIME time;
    std::uint64_t fileTime;
    const char* text;
  };
  const Case cases[] = {
      {Date(1601, 1, 1), 0, "1601-01-01 00:00:00.000 dow1"},
      {Date(1970, 1, 1), 116444736000000000ULL, "1970-01-01 00:00:00.000 dow4"},
      {Date(2000, 2, 29, 12, 34, 56, 789), 125963012967890000ULL, "2000-02-29 12:34:56.789 dow2"},
      {Date(2038, 1, 19, 3, 14, 8), 137919572480000000ULL, "2038-01-19 03:14:08.000 dow2"},
      {Date(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ULL, "30827-12-31 23:59:59.999 dow5"},
  };
  for (const auto& c : cases) {
    FILETIME f{};
    ASSERT_TRUE(ce::SystemTimeToFileTime(&c.time, &f)) << c.text;
    EXPECT_EQ(Value(f), c.fileTime) << c.text;
    SYSTEMTIME back{};
    ASSERT_TRUE(ce::FileTimeToSystemTime(&f, &back));
    EXPECT_EQ(Text(back), c.text);
  }
  // Sub-millisecond units are dropped, not rounded.
  FILETIME f = Make(116444736000000000ULL + 9999);
  SYSTEMTIME t{};
  ASSERT_TRUE(ce::FileTimeToSystemTime(&f, &t));
  EXPECT_EQ(t.wMilliseconds, 0);
  // The comparison uses all 64 bits: 5 is less than 0x100000000 even though b's low half is 0.
  FILETIME a = Make(5), b = Make(0x100000000ULL);
  EXPECT_EQ(ce::CompareFileTime(&a, &b), -1);
  EXPECT_EQ(ce::CompareFileTime(&b, &a), 1);
  EXPECT_EQ(ce::CompareFileTime(&a, &a), 0);
}

TEST(FileTime, RefusesImpossibleDates) {
  const SYSTEMTIME bad[] = {
      Date(2023, 0, 1),  Date(2023, 13, 1),    Date(1900, 2, 29),       Date(2000, 2, 30),
      Date(2023, 4, 31), Date(2023, 1, 0),     Date(2023, 1, 1, 24),    Date(2023, 1, 1, 0, 60),
      Date(2023, 1, 1, 0, 0, 60), Date(2023, 1, 1, 0, 0, 0, 1000), Date(1600, 12, 31), Date(30828, 1, 1),
  };
  // Each impossible date must fail with ERROR_INVALID_PARAMETER and leave the output untouched; f
  // starts as {1, 2}, so its low half stays 1.
  for (const auto& t : bad) {
    FILETIME f{1, 2};
    ce::SetLastError(0);
    EXPECT_FALSE(ce::SystemTimeToFileTime(&t, &f)) << Text(t);
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(f.dwLowDateTime, 1u);
  }
  // A value with the top bit set is refused.
  FILETIME tooLate = Make(0x8000000000000000ULL);
  SYSTEMTIME t{};
  EXPECT_FALSE(ce::FileTimeToSystemTime(&tooLate, &t));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

TEST(LocalTime, FollowsThePanelTimeZone) {
  struct Case {
    // Local time is UTC minus bias, so a bias of −330 turns 00:30 into 06:00, and a bias of 60
    // moves back across the leap day to 23:30 on February 29.
    int biasMinutes;  // UTC = local + bias
    const char* local;
  };
  // UTC 2024-03-01 00:30 (just after a leap day).
  const Case cases[] = {
      {0, "2024-03-01 00:30:00.000 dow5"},
      {60, "2024-02-29 23:30:00.000 dow4"},    // UTC-1
      {-330, "2024-03-01 06:00:00.000 dow5"},  // UTC+5:30
      {-840, "2024-03-01 14:30:00.000 dow5"},  // UTC+14
      {720, "2024-02-29 12:30:00.000 dow4"},   // UTC-12
  };
  for (const auto& c : cases) {
    auto config = ce::PanelConfig::Default();
    config.timeZoneBiasMinutes = c.biasMinutes;
    ce::testing::TempPanel panel(config);
    panel.UseVirtualClock();
    SYSTEMTIME utc = Date(2024, 3, 1, 0, 30);
    ASSERT_TRUE(ce::SetSystemTime(&utc));
    SYSTEMTIME local{};
    ce::GetLocalTime(&local);
    EXPECT_EQ(Text(local), c.local) << c.biasMinutes;

    // Converting UTC to local and back must return the original 64-bit value.
    FILETIME utcFile{}, localFile{}, back{};
    ASSERT_TRUE(ce::SystemTimeToFileTime(&utc, &utcFile));
    ASSERT_TRUE(ce::FileTimeToLocalFileTime(&utcFile, &localFile));
    SYSTEMTIME viaFile{};
    ASSERT_TRUE(ce::FileTimeToSystemTime(&localFile, &viaFile));
    EXPECT_EQ(Text(viaFile), c.local);
    ASSERT_TRUE(ce::LocalFileTimeToFileTime(&localFile, &back));
    EXPECT_EQ(Value(back), Value(utcFile));
  }
}

// With a bias of 60, local time is 60 minutes before UTC, so converting 0 would go below the start
// of the range. Converting the largest value from local back to UTC adds 60 minutes and goes past
// the end.
TEST(LocalTime, ShiftPastTheEndsOfTheRangeFails) {
  auto config = ce::PanelConfig::Default();
  config.timeZoneBiasMinutes = 60;
  ce::testing::TempPanel panel(config);
  FILETIME zero = Make(0), out{};
  EXPECT_FALSE(ce::FileTimeToLocalFileTime(&zero, &out));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  FILETIME last = Make(0x7FFFFFFFFFFFFFFFULL);
  EXPECT_FALSE(ce::LocalFileTimeToFileTime(&last, &out));
}

// The same seed must give the same sequence. Every value lies in 0..RAND_MAX_CE, and 1000 values
// are expected to spread over more than 30000.
TEST(Rand, IsTheCLibraryGeneratorPerSeed) {
  ce::srand(1);
  std::vector<int> first;
  for (int i = 0; i < 5; ++i) first.push_back(ce::rand());
  EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  ce::srand(12345);
  std::vector<int> a, b;
  for (int i = 0; i < 1000; ++i) a.push_back(ce::rand());
  ce::srand(12345);
  for (int i = 0; i < 1000; ++i) b.push_back(ce::rand());
  EXPECT_EQ(a, b);
  int lowest = ce::RAND_MAX_CE, highest = 0;
  for (int v : a) {
    lowest = std::min(lowest, v);
    highest = std::max(highest, v);
  }
  EXPECT_GE(lowest, 0);
  EXPECT_LE(highest, ce::RAND_MAX_CE);
  EXPECT_GT(highest - lowest, 30000);
}

}  // namespace
