// The concurrency layer: 64-bit tick across wraps, events, threads, processes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "OrvaUtils/Concurrency/ISystem.h"
#include "OrvaUtils/Concurrency/WindowsSystem.h"
#include "ce/file.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "fs_fixture.h"
#include "panel/clock.h"
#include "panel/panel.h"

namespace {

using namespace OrvaUtils::Concurrency;
using fstest::Get;
using fstest::Put;

class Concurrency : public ::testing::Test {
 protected:
  // Declared before system_, so the panel is built first and torn down last.
  ce::testing::TempPanel panel_;
  WindowsSystem system_;
};

// Moves the virtual clock so that the panel's 32-bit tick is `ticksBeforeWrap` short of wrapping.
void ApproachWrap(ce::VirtualClock& clock, ce::DWORD ticksBeforeWrap) {
  ce::DWORD now = ce::GetTickCount();
  // Leaves the tick at 2^32 - ticksBeforeWrap, e.g. 0xFFFFFFF6 for 10. An ASSERT here ends only
  // this helper, not the calling test.
  clock.Advance((0x1'0000'0000ull - now) - ticksBeforeWrap);
  ASSERT_EQ(ce::GetTickCount(), 0xFFFFFFFFu - ticksBeforeWrap + 1);
}

TEST_F(Concurrency, TickCountKeepsGrowingAcrossWraps) {
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  ApproachWrap(clock, 10);
  std::uint64_t before = system_.GetTickCount64();
  EXPECT_EQ(before, 0xFFFFFFF6ull);

  // 0xFFFFFFF6 + 25 passes 2^32 by 15, so the 32-bit tick reads 0xF and the 64-bit count must
  // carry one wrap: 0x1'0000'000F.
  clock.Advance(25);
  std::uint64_t after = system_.GetTickCount64();
  EXPECT_EQ(after >> 32, 1u);
  EXPECT_EQ(after, 0x1'0000'000Full);
  EXPECT_GT(after, before);

  // A second wrap, read once in between.
  ApproachWrap(clock, 1);
  // The tick now reads 0xFFFFFFFF; with one wrap already counted, that is 0x1'FFFF'FFFF.
  EXPECT_EQ(system_.GetTickCount64(), 0x1'FFFF'FFFFull);
  clock.Advance(1);
  EXPECT_EQ(system_.GetTickCount64(), 0x2'0000'0000ull);
}

TEST_F(Concurrency, TickWrapIsCountedOnceByManyReaders) {
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  ApproachWrap(clock, 50);
  // Read once before the readers start, so the pre-wrap tick has been seen.
  system_.GetTickCount64();

  std::atomic<bool> go{true};
  std::atomic<bool> backwards{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 6; ++i) {
    readers.emplace_back([&] {
      std::uint64_t last = 0;
      while (go) {
        std::uint64_t now = system_.GetTickCount64();
        if (now < last) backwards = true;
        last = now;
      }
    });
  }
  for (int step = 0; step < 100; ++step) {
    clock.Advance(1);
    std::this_thread::yield();
  }
  go = false;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(backwards);
  // The start is 50 ticks short of the wrap, then 100 steps: 2^32 + 50 = 0x1'0000'0032. Counting
  // the wrap twice would give 0x2'..., and missing it would make some reader see time run
  // backwards.
  EXPECT_EQ(system_.GetTickCount64(), 0x1'0000'0032ull);
}

TEST_F(Concurrency, EventIsManualResetAndStartsClear) {
  auto event = system_.CreateEvent();
  EXPECT_EQ(event->Wait(0), ce::WAIT_TIMEOUT);
  EXPECT_TRUE(event->Set());
  EXPECT_EQ(event->Wait(0), ce::WAIT_OBJECT_0);
  EXPECT_EQ(event->Wait(), ce::WAIT_OBJECT_0);  // stays set: manual reset
  EXPECT_TRUE(event->Reset());
  // After Reset the event is clear again, so a bounded wait times out.
  EXPECT_EQ(event->Wait(5), ce::WAIT_TIMEOUT);

  // Set from another thread wakes an unlimited wait.
  std::thread setter([&] {
    system_.Sleep(20);
    event->Set();
  });
  // Returns only once the other thread's Set lands, about 20 ms later.
  EXPECT_EQ(event->Wait(), ce::WAIT_OBJECT_0);
  setter.join();
}

// Work that runs until asked to stop, and only finishes a while after that.
class StoppableWork : public IRunnable {
 public:
  // The stop event starts clear, so Run blocks until Stop sets it.
  explicit StoppableWork(ISystem& system) : system_(system), stop_(system.CreateEvent()) {}
  void Run() override {
    started = true;
    stop_->Wait();
    // The delay after the stop makes finished true only if Stop waits for the thread to end.
    system_.Sleep(30);
    finished = true;
  }
  void Stop(void* argument) override {
    stopArgument = argument;
    stop_->Set();
  }
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  void* stopArgument = nullptr;

 private:
  ISystem& system_;
  std::unique_ptr<IEvent> stop_;
};

TEST_F(Concurrency, StopReturnsOnceTheThreadHasEnded) {
  StoppableWork work(system_);
  auto thread = system_.CreateThread();
  ce::HANDLE handle = thread->Start(&work);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(thread->Start(&work), nullptr);  // started once only
  while (!work.started) system_.Sleep(1);
  EXPECT_FALSE(work.finished);

  int token = 0;
  // Stop passes &token to IRunnable::Stop and must not return before Run has finished, which the
  // next line checks.
  thread->Stop(&token);
  EXPECT_TRUE(work.finished);
  EXPECT_EQ(work.stopArgument, &token);
  ce::DWORD code = 99;
  EXPECT_TRUE(ce::GetExitCodeThread(handle, &code));
  // A Run that returns normally leaves exit code 0.
  EXPECT_EQ(code, 0u);
}

TEST_F(Concurrency, CriticalSectionSerialisesThreads) {
  auto section = system_.CreateCriticalSection();
  int shared = 0;
  struct Adder : IRunnable {
    ICriticalSection* section;
    int* value;
    void Run() override {
      for (int i = 0; i < 20000; ++i) {
        section->Enter();
        int v = *value;
        *value = v + 1;
        section->Leave();
      }
    }
    void Stop(void*) override {}
  };
  Adder one, two;
  one.section = two.section = section.get();
  one.value = two.value = &shared;
  auto t1 = system_.CreateThread(), t2 = system_.CreateThread();
  ASSERT_NE(t1->Start(&one), nullptr);
  ASSERT_NE(t2->Start(&two), nullptr);
  // Each Stop waits for its thread's Run to end before the count is checked.
  t1->Stop(nullptr);
  t2->Stop(nullptr);
  EXPECT_EQ(shared, 40000);
}

TEST_F(Concurrency, ThreadWhoseWorkThrowsEndsOnItsOwn) {
  struct Thrower : IRunnable {
    void Run() override { throw std::runtime_error("boom"); }
    void Stop(void*) override {}
  } thrower;
  auto thread = system_.CreateThread();
  ce::HANDLE handle = thread->Start(&thrower);
  ASSERT_NE(handle, nullptr);
  thread->Stop(nullptr);
  ce::DWORD code = 0;
  EXPECT_TRUE(ce::GetExitCodeThread(handle, &code));
  // Work that throws ends its thread with exit code 1, and Stop still returns.
  EXPECT_EQ(code, 1u);

  auto never = system_.CreateThread();
  never->Stop(nullptr);  // not started: nothing to stop, nothing to wait for
}

class Processes : public ::testing::Test {
 protected:
  static ce::PanelConfig WithChild() {
    ce::PanelConfig config = ce::PanelConfig::Default();
    // Registers a program named Vestrum.exe that runs the utils_concurrency_child test program.
    config.programs.push_back({L"Vestrum.exe", ce::testing::ProgramPath("utils_concurrency_child"), {}});
    return config;
  }
  ce::testing::TempPanel panel_{WithChild()};
  WindowsSystem system_;
};

TEST_F(Processes, StartsFromTheCommandLineAndReportsTheExitCode) {
  ASSERT_TRUE(ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr));
  ASSERT_TRUE(Put(L"\\MMCMemory\\Vestrum\\Vestrum.exe", "image"));
  // The test expects the child to write its command line to child_args.txt, keep running while
  // child_hold exists, then exit with code 7.
  ASSERT_TRUE(Put(L"\\MMCMemory\\child_hold", ""));

  // Empty application name: the image comes from the command line. Until Start succeeds there is
  // no handle and the exit code reads 0.
  auto process = system_.CreateProcess(L"", L"\\MMCMemory\\Vestrum\\Vestrum.exe -wait", {{L"mode", L"restore"}});
  EXPECT_EQ(process->GetHandle(), nullptr);
  EXPECT_EQ(process->GetExitCode(), 0u);
  ASSERT_TRUE(process->Start());
  ASSERT_NE(process->GetHandle(), nullptr);
  EXPECT_FALSE(process->Start());  // once only

  // Running until released.
  while (!Get(L"\\MMCMemory\\child_args.txt")) system_.Sleep(5);
  EXPECT_EQ(process->GetExitCode(), ce::STILL_ACTIVE);
  ASSERT_TRUE(ce::DeleteFileW(L"\\MMCMemory\\child_hold"));
  EXPECT_EQ(ce::WaitForSingleObject(process->GetHandle(), 30000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(process->GetExitCode(), 7u);
  EXPECT_EQ(Get(L"\\MMCMemory\\child_args.txt"), "\\MMCMemory\\Vestrum\\Vestrum.exe -wait");

  // The map stays with the object; the process never sees it.
  std::wstring text = L"unchanged";
  // Keys match case-sensitively, and a failed lookup leaves text untouched.
  EXPECT_FALSE(process->Lookup(text, L"Mode"));
  EXPECT_EQ(text, L"unchanged");
  EXPECT_TRUE(process->Lookup(text, L"mode"));
  EXPECT_EQ(text, L"restore");
}

TEST_F(Processes, AFailedStartLeavesNoHandles) {
  auto missing = system_.CreateProcess(L"\\MMCMemory\\Vestrum\\Vestrum.exe", L"", {});
  // No file was put at that path here, so Start fails and leaves no handle and exit code 0.
  EXPECT_FALSE(missing->Start());
  EXPECT_EQ(missing->GetHandle(), nullptr);
  EXPECT_EQ(missing->GetExitCode(), 0u);

  auto nothing = system_.CreateProcess(L"", L"", {});
  // With neither an application name nor a command line there is nothing to start.
  EXPECT_FALSE(nothing->Start());
  EXPECT_EQ(nothing->GetHandle(), nullptr);
}

TEST(SystemInstance, ProcessWideAndReplaceable) {
  ISystem* first = ISystem::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ISystem::Instance(), first);
  WindowsSystem other;
  // Replace returns the previous replacement, nullptr when there was none, and Replace(nullptr)
  // brings back the original instance, which must happen before other goes out of scope.
  EXPECT_EQ(ISystem::Replace(&other), nullptr);
  EXPECT_EQ(ISystem::Instance(), &other);
  EXPECT_EQ(ISystem::Replace(nullptr), &other);
  EXPECT_EQ(ISystem::Instance(), first);
}

}  // namespace
