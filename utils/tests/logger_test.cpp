/*
 * Tests the Logger end to end on a temporary panel: the shape of a record, levels, listeners,
 * UTF-8 file text, the choice and rotation of numbered log files, queued writes, a file that
 * cannot be opened, and several threads writing at once. The fixture points logger_ at the \Logs
 * folder with base name vestrum_log and two files. Results are read back through the panel's host
 * paths. Put plants earlier log files with chosen write times, so the file the logger picks can be
 * checked.
 */
#include "OrvaUtils/Logger.h"

#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <regex>
#include <thread>

#include "ce/file.h"
#include "ce/time.h"
#include "ce_testing.h"

namespace {

// Keeps a copy of every event it is given, in arrival order, so tests can count and inspect what
// listeners receive.
class Recorder : public Logger::Listener {
 public:
  void OnRecord(const LogEvent& event) override { events.push_back(event); }
  std::vector<LogEvent> events;
};

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    ce::CreateDirectoryW(L"\\Logs", nullptr);
    logger_.directory = L"\\Logs";
    logger_.baseName = L"vestrum_log";
    logger_.maxFileCount = 2;
  }

  // Gives "<missing>" instead of failing when the file does not exist, so a test can check that
  // nothing has been written yet.
  std::string Read(const std::wstring& name) {
    const std::string host = panel_.HostPath(L"\\Logs\\" + name);
    return std::ifstream(host).good() ? ce::testing::ReadHostFile(host) : std::string("<missing>");
  }
  // Writes the content from the host side, then sets the last-write time through the panel API,
  // because the logger's choice among existing files follows their write times.
  void Put(const std::wstring& name, const std::string& content, std::uint64_t writeTime) {
    ce::testing::WriteHostFile(panel_.HostPath(L"\\Logs\\" + name), content);
    ce::HANDLE f = ce::CreateFileW((L"\\Logs\\" + name).c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0,
                                   nullptr);
    ASSERT_NE(f, ce::INVALID_HANDLE_VALUE);
    // Seconds after 2020-01-01, as a FILETIME.
    const std::uint64_t ft = 132223104000000000ull + writeTime * 10000000ull;
    // FILETIME holds the 64-bit tick count as a low and a high 32-bit half.
    const ce::FILETIME t{static_cast<ce::DWORD>(ft), static_cast<ce::DWORD>(ft >> 32)};
    EXPECT_TRUE(ce::SetFileTime(f, nullptr, nullptr, &t));
    ce::CloseHandle(f);
  }
  // The texts of the records in a file, without time stamps.
  static std::vector<std::string> Texts(const std::string& file) {
    std::vector<std::string> out;
    std::istringstream in(file);
    // Keeps what follows the first ';', which drops the time stamp. A line without ';' is kept
    // whole, because find gives npos and npos + 1 wraps to 0.
    for (std::string line; std::getline(in, line);) out.push_back(line.substr(line.find(';') + 1));
    return out;
  }

  ce::testing::TempPanel panel_;
  Logger logger_;
};

}  // namespace

TEST_F(LoggerTest, RecordShapeLevelsAndListeners) {
  // The virtual clock makes the time stamp predictable, so the whole line can be compared; the 815
  // ms advance shows up after the comma.
  auto& clock = panel_.UseVirtualClock();
  clock.Advance(815);
  Recorder recorder;
  logger_.AddListener(&recorder);
  std::wostringstream text;
  text << L"Backup started";
  logger_.Log(text, 2);
  EXPECT_EQ(Read(L"vestrum_log0.txt"), "2022-06-18 04:26:40,815;INFO;Backup started\n");

  logger_.Log(std::wostringstream() << L"temporary " << 1, 2);
  logger_.Write(L"debug", 3);  // above the level: no output, no listener
  // Level 0 prints DISPLAY, 1 ERROR and 2 INFO; -1, 7 and any other level print UNKNOWN. A record
  // is kept only while its level is at most logger_.level. By default 3 is dropped and -1 passes;
  // raising the limit to 10 lets 7 through.
  for (int level : {0, 1, 2, -1}) logger_.Write(L"at " + std::to_wstring(level), level);
  logger_.level = 10;
  logger_.Write(L"seven", 7);
  logger_.level = 0;
  logger_.Write(L"display", 0);
  logger_.Write(L"error", 1);
  EXPECT_EQ(Texts(Read(L"vestrum_log0.txt")),
            (std::vector<std::string>{"INFO;Backup started", "INFO;temporary 1", "DISPLAY;at 0", "ERROR;at 1", "INFO;at 2",
                                      "UNKNOWN;at -1", "UNKNOWN;seven", "DISPLAY;display"}));
  // Listeners get the same 8 records that reached the file, with text and level unchanged; the
  // dropped level-3 record never reaches them.
  ASSERT_EQ(recorder.events.size(), 8u);
  EXPECT_EQ(recorder.events[0].text, L"Backup started");
  EXPECT_EQ(recorder.events[6].level, 7);

  // Removing drops every entry of the listener.
  logger_.AddListener(&recorder);
  logger_.RemoveListener(&recorder);
  logger_.Write(L"unheard", 0);
  EXPECT_EQ(recorder.events.size(), 8u);
}

TEST_F(LoggerTest, FileTextIsUtf8WhateverTheLocale) {
  std::setlocale(LC_ALL, "C");
  // Whatever the C locale, the text is encoded as UTF-8. The lone surrogate 0xD800 cannot be
  // encoded, so it becomes U+FFFD, the bytes EF BF BD.
  logger_.Write(L"Gr\u00FC\u00DFe \u20AC \U0001F600 " + std::wstring(1, wchar_t(0xD800)), 2);
  // LogNarrow widens each byte to its own character, so these two bytes become two characters, and
  // each is encoded again in two bytes.
  logger_.LogNarrow("\xC3\xA9", 2);  // bytes widened one by one
  std::ostringstream narrow;
  narrow << "narrow " << 5;
  logger_.LogNarrowStream(narrow, 2);
  EXPECT_EQ(Texts(Read(L"vestrum_log0.txt")),
            (std::vector<std::string>{"INFO;Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBD",
                                      "INFO;\xC3\x83\xC2\xA9", "INFO;narrow 5"}));
}

TEST_F(LoggerTest, ContinuesTheNewestLogFile) {
  // Only names made of the base name plus an index below maxFileCount count, and the newest of
  // them by write time is continued. File 1 (time 200) gets the record and file 0 is left as it
  // was; the decoys at time 900 are ignored although they are newer.
  Put(L"vestrum_log0.txt", "old\n", 100);
  Put(L"vestrum_log1.txt", "newer\n", 200);
  // Not log files of a logger with two files: index 2, no index, a sign, another extension.
  Put(L"vestrum_log2.txt", "", 900);
  Put(L"vestrum_log.txt", "", 900);
  Put(L"vestrum_log-1.txt", "", 900);
  Put(L"vestrum_log+0.txt", "", 900);
  Put(L"vestrum_log0.txt.bak", "", 900);
  logger_.Write(L"appended", 2);
  EXPECT_EQ(logger_.fileIndex, 1);
  EXPECT_EQ(Texts(Read(L"vestrum_log1.txt")), (std::vector<std::string>{"newer", "INFO;appended"}));
  EXPECT_EQ(Read(L"vestrum_log0.txt"), "old\n");

  std::int32_t index = -1;
  // IsLogFileName accepts a space before the digits and extra characters after them, but refuses a
  // 20-digit index that does not fit the index type.
  EXPECT_TRUE(logger_.IsLogFileName(L"vestrum_log 1.txt", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(logger_.IsLogFileName(L"vestrum_log1x.txt", index));
  EXPECT_FALSE(logger_.IsLogFileName(L"vestrum_log99999999999999999999.txt", index));
}

TEST_F(LoggerTest, EmptyFolderStartsAtIndexZeroInTheProgramFolderByDefault) {
  // A logger left at its defaults writes into \Windows with base name "log" and starts at index 0.
  Logger fresh;
  fresh.Write(L"x", 2);
  EXPECT_EQ(fresh.directory, L"\\Windows");
  EXPECT_EQ(fresh.fileIndex, 0);
  EXPECT_TRUE(ce::testing::ReadHostFile(panel_.HostPath(L"\\Windows\\log0.txt")).ends_with(";INFO;x\n"));
}

TEST_F(LoggerTest, RotatesWhenTheFileIsBeyondTheLimit) {
  // The size is checked before each record is written. A file of exactly maxFileSize still takes
  // the record; once it is beyond the limit, the logger moves to the next index and truncates that
  // file first. With maxFileCount 2, the move after index 1 wraps to 0.
  logger_.maxFileSize = 102400;
  Put(L"vestrum_log0.txt", std::string(102400, 'a'), 200);
  Put(L"vestrum_log1.txt", "stale\n", 100);
  logger_.Write(L"first", 2);  // exactly the limit: still file 0
  EXPECT_EQ(logger_.fileIndex, 0);
  logger_.Write(L"second", 2);  // now beyond: file 1, emptied first
  EXPECT_EQ(logger_.fileIndex, 1);
  EXPECT_EQ(Texts(Read(L"vestrum_log1.txt")), std::vector<std::string>{"INFO;second"});
  logger_.Write(std::wstring(102400, L'b'), 2);  // one record may overrun the limit
  EXPECT_EQ(logger_.fileIndex, 1);
  logger_.Write(L"third", 2);
  EXPECT_EQ(logger_.fileIndex, 0);
  EXPECT_EQ(Texts(Read(L"vestrum_log0.txt")), std::vector<std::string>{"INFO;third"});
}

TEST_F(LoggerTest, NoLimitNeverRotatesAndAFixedPathIsReopenedTruncated) {
  // With maxFileSize left at its default, even a 200000-character record does not cause rotation.
  // With a fixed filePath there is no index to move to, so going over the limit truncates the same
  // file, and only "two" is left.
  logger_.Write(std::wstring(200000, L'x'), 2);
  logger_.Write(L"same file", 2);
  EXPECT_EQ(logger_.fileIndex, 0);
  EXPECT_EQ(Texts(Read(L"vestrum_log0.txt")).size(), 2u);

  Logger fixed;
  fixed.filePath = L"\\Logs\\fixed.log";
  fixed.maxFileSize = 10;
  fixed.Write(L"one", 2);
  fixed.Write(L"two", 2);
  EXPECT_EQ(Texts(Read(L"fixed.log")), std::vector<std::string>{"INFO;two"});
}

TEST_F(LoggerTest, QueuedRecordsWaitForDestruction) {
  Recorder recorder;
  {
    // With immediateWrite off, listeners still get each record at once, but the file is not
    // created until the logger is destroyed, and then the queued records are written in order.
    Logger queued;
    queued.directory = L"\\Logs";
    queued.immediateWrite = false;
    queued.AddListener(&recorder);
    queued.Write(L"a", 2);
    queued.Write(L"b", 1);
    EXPECT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(Read(L"log0.txt"), "<missing>");
  }
  EXPECT_EQ(Texts(Read(L"log0.txt")), (std::vector<std::string>{"INFO;a", "ERROR;b"}));
}

TEST_F(LoggerTest, UnopenableFileDropsOnlyTheFileOutput) {
  Recorder recorder;
  // When the file cannot be opened, only the file output is lost: the console and the listeners
  // still get the record, and the next record tries to open the file again.
  logger_.directory = L"\\Missing";
  logger_.consoleOutput = true;
  logger_.AddListener(&recorder);
  ::testing::internal::CaptureStdout();
  logger_.Write(L"lost in file", 2);
  const std::string console = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(console.ends_with(";INFO;lost in file\n")) << console;
  EXPECT_EQ(recorder.events.size(), 1u);
  // The next record tries again.
  ce::CreateDirectoryW(L"\\Missing", nullptr);
  logger_.consoleOutput = false;
  logger_.Write(L"found", 2);
  EXPECT_TRUE(ce::testing::ReadHostFile(panel_.HostPath(L"\\Missing\\vestrum_log0.txt")).ends_with(";INFO;found\n"));
}

TEST_F(LoggerTest, EnabledFlagsAndFormatting) {
  Logger quiet;
  // IsEnabled is true while any output is active. With file output off, it turns on for a listener
  // or for debugger output.
  quiet.fileOutput = false;
  EXPECT_FALSE(quiet.IsEnabled());
  Recorder recorder;
  quiet.AddListener(&recorder);
  EXPECT_TRUE(quiet.IsEnabled());
  quiet.RemoveListener(&recorder);
  quiet.debuggerOutput = true;
  EXPECT_TRUE(quiet.IsEnabled());

  const std::uint8_t bytes[] = {0x01, 0xAB, 0xFF};
  // The count goes in parentheses, and then each byte follows as two lowercase hex digits and a
  // space; zero bytes leave just the prefix.
  EXPECT_EQ(Logger::FormatHexDump(bytes, 3), L"(3) -> 01 ab ff ");
  EXPECT_EQ(Logger::FormatHexDump(bytes, 0), L"(0) -> ");

  logger_.Printf(L"%d-%ls", 7, L"x");
  logger_.PrintfNarrow("%s", std::string(600, 'n').c_str());
  const auto texts = Texts(Read(L"vestrum_log0.txt"));
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "INFO;7-x");
  // PrintfNarrow output is cut to 511 characters, so the 600-character argument comes out
  // shortened.
  EXPECT_EQ(texts[1], "INFO;" + std::string(511, 'n'));
}

TEST_F(LoggerTest, RecordsOfSeveralThreadsDoNotInterleave) {
  // A 4000-byte limit forces many rotations between the two files during 600 records. Every line
  // must still match one complete record of 40 equal letters.
  logger_.maxFileSize = 4000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 150; ++i) logger_.Write(std::wstring(40, static_cast<wchar_t>(L'a' + t)), 2);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d+;INFO;([a-d])\1{39})");
  for (const wchar_t* name : {L"vestrum_log0.txt", L"vestrum_log1.txt"}) {
    const std::string file = Read(name);
    std::istringstream in(file);
    for (std::string l; std::getline(in, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
  }
}
