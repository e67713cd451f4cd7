// The flash write lock against the panel's "\NANDFlash\Vol:" device: what is sent when, holders that
// relock for one another, and failures that must neither escape a destructor nor leave the flash
// open for good.
#include "OrvaUtils/FlashLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaUtils/Logger.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"
#include "ce_testing.h"

namespace {

using OrvaUtils::FlashLock;
using OrvaUtils::FlashNotWritableException;

// Whole log lines as the device emulation writes them, so one comparison checks the request code,
// the empty buffers and the result together.
const std::string kUnlockSent = "0x00070230 in= out= -> 0";
const std::string kLockSent = "0x0007022C in= out= -> 0";

class FlashLockTest : public ::testing::Test {
 protected:
  // Faults are cleared so that a failing test cannot leak them into the next one, and every hold
  // must be given back by the time a test ends.
  void TearDown() override {
    ce::ClearInjectedFaults();
    EXPECT_EQ(FlashLock::Holders(), 0) << "a test left a hold behind";
  }

  // Requests the flash device received since the last call.
  std::vector<std::string> NewRequests() {
    // The whole log is reread each time and only lines past seen_ are returned, so each call
    // yields just the requests since the last one. A missing log gives none.
    std::vector<std::string> lines;
    std::string path = panel_.root() + "/dev/log/NANDFlash_Vol.log";
    std::istringstream in(std::ifstream(path) ? ce::testing::ReadHostFile(path) : "");
    std::string line;
    for (std::size_t n = 0; std::getline(in, line); ++n)
      if (n >= seen_) lines.push_back(line);
    seen_ += lines.size();
    return lines;
  }

  // 0, or the error of writing a small file.
  static ce::DWORD Write(const std::wstring& path) {
    ce::HANDLE h = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                   ce::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == ce::INVALID_HANDLE_VALUE) return ce::GetLastError();
    ce::DWORD written = 0;
    ce::DWORD error = ce::WriteFile(h, "x", 1, &written, nullptr) ? 0 : ce::GetLastError();
    ce::CloseHandle(h);
    return error;
  }

  ce::testing::TempPanel panel_;
  std::size_t seen_ = 0;
};

// The first ten characters are compared case-insensitively with the backslash and "NANDFlash", so
// a leading backslash is required and anything shorter fails.
TEST(FlashLockPaths, OnlyTheFirstTenCharactersCount) {
  struct Case {
    const wchar_t* path;
    bool onFlash;
  } cases[] = {
      {L"\\NANDFlash\\cfg\\a.txt", true}, {L"\\nandflash\\a", true}, {L"\\NANDFLASH", true},
      {L"\\NANDFlash2\\a", true},  // only the first 10 characters are compared
      {L"\\NANDFlas", false},      {L"\\MMCMemory\\NANDFlash", false}, {L"NANDFlash\\a", false}, {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FlashLock::IsOnFlash(c.path), c.onFlash) << OrvaUtils::WideToUtf8(c.path);
}

TEST_F(FlashLockTest, FirstWriteOnFlashUnlocksAndTheDestructorRelocks) {
  {
    FlashLock lock;
    // Paths off the flash are ignored: no request is sent and the object stays locked.
    for (const wchar_t* elsewhere : {L"\\MMCMemory\\a.txt", L"\\NANDFlas", L""}) lock.Unlock(elsewhere);
    EXPECT_FALSE(lock.IsUnlocked());
    EXPECT_TRUE(NewRequests().empty());
    EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);

    lock.Unlock(L"\\nandflash\\a.txt");
    // The object is already unlocked, so this second call, like the differently cased first one,
    // leads to only the single request checked below.
    lock.Unlock(L"\\NANDFlash\\b.txt");
    EXPECT_TRUE(lock.IsUnlocked());
    EXPECT_EQ(NewRequests(), std::vector<std::string>{kUnlockSent}) << "sent once";
    EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), 0u);

    lock.Relock();
    // A relock on a locked object sends nothing.
    lock.Relock();
    EXPECT_EQ(NewRequests(), std::vector<std::string>{kLockSent});
    EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);

    lock.Unlock(L"\\NANDFlash\\a.txt");  // unlocks again after a relock
    EXPECT_EQ(NewRequests(), std::vector<std::string>{kUnlockSent});
  }
  // The destructor relocks because the object was still unlocked.
  EXPECT_EQ(NewRequests(), std::vector<std::string>{kLockSent});
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);

  { FlashLock unused; }
  EXPECT_TRUE(NewRequests().empty()) << "an object that never unlocked sends nothing";
}

TEST_F(FlashLockTest, HoldersRelockForOneAnother) {
  auto first = std::make_unique<FlashLock>();
  auto second = std::make_unique<FlashLock>();
  first->Unlock(L"\\NANDFlash\\a.txt");
  second->Unlock(L"\\NANDFlash\\b.txt");
  // Holds are counted across all objects, and the flash is locked again only when the last one
  // goes.
  EXPECT_EQ(FlashLock::Holders(), 2);
  first.reset();
  EXPECT_EQ(Write(L"\\NANDFlash\\b.txt"), 0u) << "the second holder still writes";
  second.reset();
  EXPECT_EQ(Write(L"\\NANDFlash\\b.txt"), ce::ERROR_WRITE_PROTECT);

  // The device pair is a hold as well, in either nesting.
  FlashLock::UnlockDevice();
  {
    FlashLock lock;
    lock.Unlock(L"\\NANDFlash\\a.txt");
  }
  // The device-level hold taken by UnlockDevice outlives the object, so the flash stays writable.
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), 0u);
  FlashLock::LockDevice();
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);
  {
    FlashLock lock;
    lock.Unlock(L"\\NANDFlash\\a.txt");
    // This pair nests inside the object's hold, so it leaves the object's own hold in place.
    FlashLock::UnlockDevice();
    FlashLock::LockDevice();
    EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), 0u);
  }
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);
  {
    // An object's device-wide hold is given back when it goes, whatever it wrote.
    FlashLock whole;
    whole.UnlockDeviceHeld();
    whole.UnlockDeviceHeld();
    // UnlockDeviceHeld takes at most one hold per object, however often it is called.
    EXPECT_EQ(FlashLock::Holders(), 1) << "taken once";
    EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), 0u);
  }
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);

  // With no hold outstanding, locking still locks.
  NewRequests();
  // Even with no hold outstanding, LockDevice still sends the lock request.
  FlashLock::LockDevice();
  EXPECT_EQ(NewRequests(), std::vector<std::string>{kLockSent});
}

// Six threads each lock and unlock 15 times. The shared count must keep the flash open while any
// thread holds it, so no write may be refused. Once all have joined, it must be locked again.
TEST_F(FlashLockTest, ThreadsWritingAtOnceNeverFindTheFlashLocked) {
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::wstring path = L"\\NANDFlash\\t" + std::to_wstring(t) + L".txt";
      for (int i = 0; i < 15; ++i) {
        FlashLock lock;
        lock.Unlock(path);
        if (Write(path) != 0) ++refused;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(refused.load(), 0);
  EXPECT_EQ(Write(L"\\NANDFlash\\t0.txt"), ce::ERROR_WRITE_PROTECT);
}

TEST_F(FlashLockTest, AnUnlockThatFailsLeavesNothingUnlocked) {
  struct Case {
    const char* fault;  // the device itself, or only its unlock request
  } cases[] = {{"\\NANDFlash\\Vol:"}, {"\\NANDFlash\\Vol:0x70230"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    ce::InjectFault({c.fault, ce::ERROR_GEN_FAILURE, 0, -1});
    {
      FlashLock lock;
      try {
        lock.Unlock(L"\\NANDFlash\\a.txt");
        ADD_FAILURE() << "no exception";
      } catch (const FlashNotWritableException& e) {
        // The exception carries only the default text.
        EXPECT_EQ(e.GetMessage(), L"Generic Exception");
      }
      EXPECT_FALSE(lock.IsUnlocked());
      EXPECT_THROW(FlashLock::UnlockDevice(), FlashNotWritableException);
      // A failed unlock takes no hold, so the failing device call leaves the count at zero as
      // well.
      EXPECT_EQ(FlashLock::Holders(), 0);
      // Drains the log so that the check after the block sees only what the destructor sends.
      NewRequests();
    }
    EXPECT_TRUE(NewRequests().empty()) << "nothing to relock";
    ce::ClearInjectedFaults();
  }
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);
}

// A failed Relock call throws and keeps both the flag and the hold. The same failure in the
// destructor is logged at level 1, not thrown, and the hold is dropped.
TEST_F(FlashLockTest, AFailedRelockIsLoggedNotThrownAndDoesNotStickTheCount) {
  struct Recorder : Logger::Listener {
    std::vector<LogEvent> events;
    void OnRecord(const LogEvent& e) override { events.push_back(e); }
  } recorder;
  Logger& log = Logger::Instance();
  const bool toFile = log.fileOutput;
  log.fileOutput = false;
  log.AddListener(&recorder);

  {
    FlashLock lock;
    lock.Unlock(L"\\NANDFlash\\a.txt");
    ce::InjectFault({"\\NANDFlash\\Vol:0x7022C", ce::ERROR_GEN_FAILURE, 0, -1});
    EXPECT_THROW(lock.Relock(), FlashNotWritableException);
    EXPECT_TRUE(lock.IsUnlocked()) << "a failed relock keeps the flag";
    EXPECT_EQ(FlashLock::Holders(), 1);
    EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), 0u);
  }  // relocks again, fails again: logged
  log.RemoveListener(&recorder);
  log.fileOutput = toFile;
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].level, 1);
  EXPECT_EQ(recorder.events[0].text, L"FlashLock;relock failed;the flash stays writable");

  // The lost hold is not counted: the next holder's relock locks the flash again.
  EXPECT_EQ(FlashLock::Holders(), 0);
  ce::ClearInjectedFaults();
  {
    FlashLock lock;
    lock.Unlock(L"\\NANDFlash\\a.txt");
  }
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);

  // The device call keeps its hold when the request fails, so a retry can still lock.
  FlashLock::UnlockDevice();
  ce::InjectFault({"\\NANDFlash\\Vol:0x7022C", ce::ERROR_GEN_FAILURE, 0, 1});
  // A failed LockDevice keeps its hold, so the retry below can still release it and lock the
  // flash.
  EXPECT_THROW(FlashLock::LockDevice(), FlashNotWritableException);
  EXPECT_EQ(FlashLock::Holders(), 1);
  FlashLock::LockDevice();
  EXPECT_EQ(FlashLock::Holders(), 0);
  EXPECT_EQ(Write(L"\\NANDFlash\\a.txt"), ce::ERROR_WRITE_PROTECT);
}

}  // namespace
