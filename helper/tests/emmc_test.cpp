// The eMMC write statistics: the arithmetic of an update, "EMMC.xml" as written and as read back
// (damaged, incomplete, from before the counter was kept), and totals that equal the counter's real
// growth over any number of helper sessions, with the monitor's five-minute ticks on a virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "EMMCMonitor.h"
#include "XmlSettingsFile.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/control.h"
#include "helper_fixture.h"

bool operator==(const EMMCStatistics& a, const EMMCStatistics& b) {
  return a.sessionWriteCount == b.sessionWriteCount && a.sessionDuration == b.sessionDuration &&
         a.totalWriteCount == b.totalWriteCount && a.totalDuration == b.totalDuration && a.writeCounter == b.writeCounter;
}

std::ostream& operator<<(std::ostream& out, const EMMCStatistics& s) {
  return out << "{session " << s.sessionWriteCount << "/" << s.sessionDuration << " s, total " << s.totalWriteCount << "/"
             << s.totalDuration << " s, counter " << s.writeCounter << "}";
}

namespace {

const wchar_t* const kFile = L"\\MMCMemory\\Vestrum\\EMMC.xml";

TEST(EMMCStatistics, AnUpdateAddsTheCountersGrowthSinceTheLastReading) {
  struct Case {
    const char* name;
    EMMCStatistics before;
    std::optional<std::uint32_t> counter;
    std::uint32_t elapsedMs;
    EMMCStatistics after;
  } cases[] = {
      {"first update of a new panel: the uptime and the whole counter", {}, 500, 4999, {500, 4, 500, 4, 500}},
      {"a tick", {500, 4, 500, 4, 500}, 800, 300000, {800, 304, 800, 304, 800}},
      {"the first tick after a restart adds only what came since", {0, 0, 1000, 600, 1000}, 1200, 300000,
       {200, 300, 1200, 900, 1200}},
      {"a lower counter started again: the whole reading is new", {10, 0, 5000, 0, 2000}, 1550, 0,
       {1560, 0, 6550, 0, 1550}},
      {"a failed reading counts no writes, and takes none back", {700, 10, 900, 20, 700}, std::nullopt, 300000,
       {700, 310, 900, 320, 700}},
      {"nothing written", {5, 1, 5, 1, 5}, 5, 999, {5, 1, 5, 1, 5}},
  };
  for (const auto& c : cases) {
    EMMCStatistics s = c.before;
    s.Add(c.counter, c.elapsedMs);
    EXPECT_EQ(s, c.after) << c.name;
  }
}

class EmmcTest : public ::testing::Test {
 protected:
  EmmcTest() { ce::testing::MakePanelDir(L"\\MMCMemory\\Vestrum"); }
  static std::string File() { return ce::testing::GetPanelFile(kFile).value_or(""); }
  static std::string Value(const char* name) {
    XmlSettingsFile file(kFile, "EMMC");
    std::uint32_t value = 0;
    if (!file.Load() || !file.GetUnsigned(name, value)) return "-";
    return std::to_string(value);
  }
  static void Write(const std::string& settings) {
    ASSERT_TRUE(ce::testing::PutPanelFile(kFile, "<?xml version=\"1.0\"?>\n<EMMC><Settings>" + settings + "</Settings></EMMC>\n"));
  }

  ce::testing::TempPanel panel_;
  LogCapture log_;
};

TEST_F(EmmcTest, WithoutAFileTheSessionStartsAtZeroAndTheFirstUpdateTakesTheCounterAndTheUptime) {
  ce::AddEmmcWrites(1234);
  EMMCMonitor monitor;
  EXPECT_NE(File().find("<Settings>\n        <SessionWriteCountHigh>0</SessionWriteCountHigh>\n"
                        "        <SessionWriteCountLow>0</SessionWriteCountLow>\n        <SessionDuration>0</SessionDuration>\n"
                        "        <TotalWriteCountHigh>0</TotalWriteCountHigh>\n        <TotalWriteCountLow>0</TotalWriteCountLow>\n"
                        "        <TotalDuration>0</TotalDuration>\n        <WriteCounter>0</WriteCounter>\n    </Settings>"),
            std::string::npos)
      << File();
  monitor.Update(61500);
  EXPECT_EQ(EMMCMonitor::LoadStatistics(), (EMMCStatistics{1234, 61, 1234, 61, 1234}));
  EXPECT_TRUE(log_.Texts(1).empty());
}

TEST_F(EmmcTest, CountsAreSplitIntoTheirUpperAndLowerWords) {
  const std::pair<std::uint64_t, std::pair<const char*, const char*>> cases[] = {
      {4294967296ull, {"1", "0"}}, {4294967295ull, {"0", "4294967295"}}, {0x123456789ull, {"1", "591751049"}}};
  for (const auto& [count, words] : cases) {
    EMMCMonitor::SaveStatistics({count, 0, count, 0, 0});
    EXPECT_EQ(Value("TotalWriteCountHigh"), words.first) << count;
    EXPECT_EQ(Value("TotalWriteCountLow"), words.second) << count;
    EXPECT_EQ(Value("SessionWriteCountHigh"), words.first) << count;
    EXPECT_EQ(EMMCMonitor::LoadStatistics().totalWriteCount, count);
  }
}

TEST_F(EmmcTest, DamagedOrIncompleteFilesAreLoggedOnce) {
  const std::string complete =
      "<SessionWriteCountHigh>0</SessionWriteCountHigh><SessionWriteCountLow>7</SessionWriteCountLow>"
      "<SessionDuration>3</SessionDuration><TotalWriteCountHigh>0</TotalWriteCountHigh>"
      "<TotalWriteCountLow>90</TotalWriteCountLow>";
  struct Case {
    const char* name;
    std::optional<std::string> settings;  // none: the file is not XML
    EMMCStatistics read;
    std::size_t errors;
  } cases[] = {
      {"TotalDuration missing", complete + "<WriteCounter>8</WriteCounter>", {7, 3, 90, 0, 8}, 1},
      {"a value beyond 32 bits", complete + "<TotalDuration>4294967296</TotalDuration><WriteCounter>8</WriteCounter>",
       {7, 3, 90, 0, 8}, 1},
      {"written before the counter was kept: the session count held it", complete + "<TotalDuration>5</TotalDuration>",
       {7, 3, 90, 5, 7}, 0},
      {"not XML", std::nullopt, {}, 1},
  };
  panel_.UseVirtualClock();  // the pauses between attempts
  for (const auto& c : cases) {
    if (c.settings) {
      Write(*c.settings);
    } else {
      ASSERT_TRUE(ce::testing::PutPanelFile(kFile, "<EMMC><Settings><Sess"));
    }
    log_.Clear();
    EXPECT_EQ(EMMCMonitor::LoadStatistics(), c.read) << c.name;
    EXPECT_EQ(log_.Texts(1).size(), c.errors) << c.name;
  }
  // A damaged file is replaced by a whole one at the next save, and the statistics go on from zero.
  ce::AddEmmcWrites(40);
  EMMCMonitor monitor;
  monitor.Update(1000);
  EXPECT_EQ(EMMCMonitor::LoadStatistics(), (EMMCStatistics{40, 1, 40, 1, 40}));
}

// The counter's growth and nothing else reaches the totals, over sessions that end between ticks,
// a counter that cannot be read for a while, and a counter that starts again (a replaced card).
TEST_F(EmmcTest, TotalsEqualTheCountersGrowthOverAnyNumberOfSessions) {
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  clock.SetWaitGraceMs(60000);  // the five minutes pass only when the test moves the clock
  std::uint64_t written = 0;
  auto add = [&](std::uint32_t n) {
    ce::AddEmmcWrites(n);
    written += n;
  };
  auto waitFor = [](const std::function<bool(const EMMCStatistics&)>& condition) {
    for (int i = 0; i < 15000; ++i) {
      if (condition(EMMCMonitor::LoadStatistics())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  add(4000000000u);
  for (int session = 0; session < 4; ++session) {
    if (session == 3) {  // another card, its counter at 500: the old card's last 77 writes were never read
      ce::AddEmmcWrites(0u - ce::EmmcWriteCounter() + 500u);
      written += 500 - 77;
    }
    EMMCMonitor monitor;
    EXPECT_EQ(EMMCMonitor::LoadStatistics().sessionWriteCount, 0u) << session;
    const std::uint64_t countedBefore = EMMCMonitor::LoadStatistics().totalWriteCount;
    monitor.Start();
    ASSERT_TRUE(waitFor([&](const EMMCStatistics& s) { return s.totalWriteCount == written; })) << session;
    for (int tick = 0; tick < 2; ++tick) {
      add(1000 + 100 * session);
      if (session == 2 && tick == 0) ce::InjectFault({"SHC1:", ce::ERROR_GEN_FAILURE, 0, 1});
      // The thread may not wait yet when the clock first moves: it moves again until the tick came.
      const std::uint64_t before = EMMCMonitor::LoadStatistics().totalDuration;
      bool ticked = false;
      for (int i = 0; i < 300 && !ticked; ++i) {
        clock.Advance(EMMCMonitor::kIntervalMs);
        for (int j = 0; j < 50 && !ticked; ++j) {
          ticked = EMMCMonitor::LoadStatistics().totalDuration >= before + 300;
          if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      }
      ASSERT_TRUE(ticked) << session;
      ce::ClearInjectedFaults();
    }
    EXPECT_EQ(EMMCMonitor::LoadStatistics().totalWriteCount, written) << session;
    EXPECT_EQ(EMMCMonitor::LoadStatistics().sessionWriteCount, written - countedBefore) << session;
    add(77);  // after the last tick of the session: counted by the next one
  }
  EMMCMonitor last;
  last.Update(0);
  EXPECT_EQ(EMMCMonitor::LoadStatistics().totalWriteCount, written);
  EXPECT_EQ(EMMCMonitor::LoadStatistics().sessionWriteCount, 77u);
  EXPECT_TRUE(log_.Texts(1).empty());
}

}  // namespace
