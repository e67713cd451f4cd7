/*
 * Checks the ce synchronization layer inside a temporary panel: event reset modes and pulses,
 * mutex ownership and abandonment, suspended threads, waits on one or many objects, error codes
 * for bad requests, named objects, critical sections and interlocked counters. Each Sync test gets
 * a fresh TempPanel, and a Handles collector that closes every handle it was handed, however the
 * test ends. Named objects are matched without regard to case, and each panel and each boot has
 * its own set of names. TwoProcesses runs the platform_sync_child helper in the same panel,
 * passing it a mode and a name, and reads the outcome from its exit code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ce/sync.h"
#include "ce/time.h"
#include "ce_testing.h"

namespace {

using ce::DWORD;
using ce::HANDLE;

// Closes the handles a test made, whatever way it ends.
struct Handles {
  // Handles in the order they were made; null results are not kept, so a failed create is never
  // passed to CloseHandle.
  std::vector<HANDLE> all;
  // Returns its argument unchanged, so a create call can be wrapped inline, as in h_(Event(...)).
  HANDLE operator()(HANDLE h) {
    if (h) all.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : all) ce::CloseHandle(h);
  }
};

// Maps the two flags to ce::TRUE or ce::FALSE; a null name makes an unnamed event.
HANDLE Event(bool manual, bool initial, const wchar_t* name = nullptr) {
  return ce::CreateEventW(nullptr, manual ? ce::TRUE : ce::FALSE, initial ? ce::TRUE : ce::FALSE, name);
}

// Runs fn on a panel thread and hands back its handle.
template <typename F>
HANDLE Thread(F* fn, void* arg = nullptr, DWORD flags = 0, DWORD* id = nullptr) {
  // Takes F* so that a captureless lambda turned into a function pointer with unary + fits; flags
  // may be CREATE_SUSPENDED, and id receives the new thread's id.
  return ce::CreateThread(nullptr, 0, fn, arg, flags, id);
}

// panel_ is declared before h_, and members are destroyed in reverse order, so h_ closes its
// handles while the panel still exists.
class Sync : public ::testing::Test {
 protected:
  ce::testing::TempPanel panel_;
  Handles h_;
};

// Each case first checks the initial state with two 0 ms waits. Then a set followed by two waits
// shows the reset mode: an auto-reset event is consumed by the first wait, a manual one stays set.
// For example {false, true} gives WAIT_OBJECT_0 from the initial signal, then WAIT_TIMEOUT.
TEST_F(Sync, EventsFollowTheirResetMode) {
  struct Case {
    bool manual;
    bool initial;
    DWORD first, second;  // two waits of 0 ms
  };
  const Case cases[] = {
      {false, false, ce::WAIT_TIMEOUT, ce::WAIT_TIMEOUT},
      {false, true, ce::WAIT_OBJECT_0, ce::WAIT_TIMEOUT},  // auto reset: one waiter takes it
      {true, false, ce::WAIT_TIMEOUT, ce::WAIT_TIMEOUT},
      {true, true, ce::WAIT_OBJECT_0, ce::WAIT_OBJECT_0},  // manual: stays set
  };
  for (const auto& c : cases) {
    HANDLE e = h_(Event(c.manual, c.initial));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), c.first) << c.manual << c.initial;
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), c.second) << c.manual << c.initial;
    EXPECT_TRUE(ce::EventModify(e, ce::EVENT_SET));
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), ce::WAIT_OBJECT_0);
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), c.manual ? ce::WAIT_OBJECT_0 : ce::WAIT_TIMEOUT);
    EXPECT_TRUE(ce::EventModify(e, ce::EVENT_SET));
    // A set followed by a reset must leave the event clear in both modes.
    EXPECT_TRUE(ce::EventModify(e, ce::EVENT_RESET));
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), ce::WAIT_TIMEOUT);
    // A pulse with nobody waiting leaves the event reset.
    ce::SetEvent(e);
    EXPECT_TRUE(ce::PulseEvent(e));
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), ce::WAIT_TIMEOUT);
  }
}

// closed is a handle already closed; bogus is an arbitrary value that no create call returned.
// Each case expects the call to fail with a particular last error.
TEST_F(Sync, BadRequestsFailWithTheirCodes) {
  HANDLE event = h_(Event(true, false));
  HANDLE mutex = h_(ce::CreateMutexW(nullptr, ce::FALSE, nullptr));
  HANDLE closed = Event(true, false);
  ce::CloseHandle(closed);
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7777);
  struct Case {
    const char* what;
    bool ok;
    DWORD error;
  };
  // Clears the last error to 0 before the call, so the code it reports was set by that call. Every
  // lambda returns true only on success, so all results should be false.
  auto run = [](auto call) {
    ce::SetLastError(0);
    bool ok = call();
    return std::make_pair(ok, ce::GetLastError());
  };
  HANDLE two[] = {event, bogus};
  HANDLE same[] = {event, event};
  // 65 copies of one event, used to check the limit on the handle count; repeats of the same
  // handle are allowed when waiting for any.
  HANDLE many[65];
  for (auto& m : many) m = event;
  const std::pair<const char*, std::pair<bool, DWORD>> results[] = {
      {"modify with function 4", run([&] { return ce::EventModify(event, 4) != 0; })},
      {"modify a mutex", run([&] { return ce::EventModify(mutex, ce::EVENT_SET) != 0; })},
      {"modify a closed handle", run([&] { return ce::SetEvent(closed) != 0; })},
      {"release an event", run([&] { return ce::ReleaseMutex(event) != 0; })},
      {"release a mutex not owned", run([&] { return ce::ReleaseMutex(mutex) != 0; })},
      {"wait for a bogus handle", run([&] { return ce::WaitForSingleObject(bogus, 0) != ce::WAIT_FAILED; })},
      {"wait for nothing", run([&] { return ce::WaitForMultipleObjects(0, two, ce::FALSE, 0) != ce::WAIT_FAILED; })},
      {"wait for 65", run([&] { return ce::WaitForMultipleObjects(65, many, ce::FALSE, 0) != ce::WAIT_FAILED; })},
      {"wait without array", run([&] { return ce::WaitForMultipleObjects(1, nullptr, ce::FALSE, 0) != ce::WAIT_FAILED; })},
      {"wait with one bogus", run([&] { return ce::WaitForMultipleObjects(2, two, ce::FALSE, 0) != ce::WAIT_FAILED; })},
      {"wait for all of one twice", run([&] { return ce::WaitForMultipleObjects(2, same, ce::TRUE, 0) != ce::WAIT_FAILED; })},
      {"resume a bogus thread", run([&] { return ce::ResumeThread(bogus) != 0xFFFFFFFF; })},
      {"exit code of an event", run([&] {
         DWORD code = 0;
         return ce::GetExitCodeThread(event, &code) != 0;
       })},
      {"thread without routine", run([&] { return ce::CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr) != nullptr; })},
  };
  // Expected error codes, paired by position with results; a new case needs its code at the same
  // index here.
  const DWORD expected[] = {87, 6, 6, 6, 288, 6, 87, 87, 87, 6, 87, 6, 6, 87};
  for (std::size_t i = 0; i < std::size(results); ++i) {
    EXPECT_FALSE(results[i].second.first) << results[i].first;
    EXPECT_EQ(results[i].second.second, expected[i]) << results[i].first;
  }
  // Waiting for one object twice is fine when any of them will do.
  EXPECT_EQ(ce::WaitForMultipleObjects(65 - 1, many, ce::FALSE, 0), ce::WAIT_TIMEOUT);
}

// A pulse must release exactly the threads waiting at that moment: all three for a manual-reset
// event, one for an auto-reset event. Each wait lasts 800 ms, so the threads not released time out
// and the joins end.
TEST_F(Sync, PulseReleasesTheWaitersOfTheMoment) {
  for (bool manual : {true, false}) {
    HANDLE e = h_(Event(manual, false));
    std::atomic<int> released{0}, waiting{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
      waiters.emplace_back([&] {
        ++waiting;
        if (ce::WaitForSingleObject(e, 800) == ce::WAIT_OBJECT_0) ++released;
      });
    while (waiting < 3) std::this_thread::yield();
    // waiting is counted just before each thread enters WaitForSingleObject, so the 200 ms pause
    // gives all three time to actually block before the pulse.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(ce::PulseEvent(e));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), manual ? 3 : 1) << "manual " << manual;
    // Nothing of the pulse is left for a later waiter.
    EXPECT_EQ(ce::WaitForSingleObject(e, 0), ce::WAIT_TIMEOUT);
  }
}

// The setter waits 30 ms and then sets the event. The INFINITE wait must return well within 1 s,
// so it is woken by the set itself.
TEST_F(Sync, SetEventWakesABlockedWaiterOfAnotherThread) {
  HANDLE e = h_(Event(false, false));
  auto start = std::chrono::steady_clock::now();
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ce::SetEvent(e);
  });
  EXPECT_EQ(ce::WaitForSingleObject(e, ce::INFINITE), ce::WAIT_OBJECT_0);
  setter.join();
  // Woken by the change, not by the end of a re-check slice.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

// Created already owned, so the owner's count is 1; the two waits raise it to 3. That is why three
// releases succeed below and a fourth fails with ERROR_NOT_OWNER.
TEST_F(Sync, MutexIsRecursiveForItsOwnerOnly) {
  HANDLE m = h_(ce::CreateMutexW(nullptr, ce::TRUE, nullptr));
  EXPECT_EQ(ce::WaitForSingleObject(m, 0), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ce::WaitForSingleObject(m, 0), ce::WAIT_OBJECT_0);
  struct Probe {
    HANDLE mutex;
    DWORD waitResult = 0, releaseError = 0;
  } probe{m};
  // From another thread: the release must fail because this thread is not the owner, and a 20 ms
  // wait must time out because the main thread still holds the mutex.
  auto other = [](void* p) -> DWORD {
    auto* probe = static_cast<Probe*>(p);
    ce::SetLastError(0);
    if (!ce::ReleaseMutex(probe->mutex)) probe->releaseError = ce::GetLastError();
    probe->waitResult = ce::WaitForSingleObject(probe->mutex, 20);
    return 0;
  };
  HANDLE t = h_(Thread(+other, &probe));
  ASSERT_EQ(ce::WaitForSingleObject(t, 10000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(probe.releaseError, ce::ERROR_NOT_OWNER);
  EXPECT_EQ(probe.waitResult, ce::WAIT_TIMEOUT);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(ce::ReleaseMutex(m)) << i;
  EXPECT_FALSE(ce::ReleaseMutex(m));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_OWNER);
  // Free now: another thread takes it.
  HANDLE t2 = h_(Thread(+[](void* p) -> DWORD {
    auto* mutex = static_cast<HANDLE*>(p);
    DWORD r = ce::WaitForSingleObject(*mutex, 0);
    ce::ReleaseMutex(*mutex);
    return r;
  }, &m));
  ASSERT_EQ(ce::WaitForSingleObject(t2, 10000), ce::WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(ce::GetExitCodeThread(t2, &code));
  EXPECT_EQ(code, ce::WAIT_OBJECT_0);
}

// The thread takes the free mutex and returns still holding it. The next waiter gets
// WAIT_ABANDONED once and becomes the owner, and later waits succeed normally.
TEST_F(Sync, MutexOfAnEndedThreadIsAbandonedOnce) {
  HANDLE m = h_(ce::CreateMutexW(nullptr, ce::FALSE, nullptr));
  HANDLE t = h_(Thread(+[](void* p) -> DWORD { return ce::WaitForSingleObject(*static_cast<HANDLE*>(p), 0); }, &m));
  ASSERT_EQ(ce::WaitForSingleObject(t, 10000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ce::WaitForSingleObject(m, 1000), ce::WAIT_ABANDONED);
  EXPECT_TRUE(ce::ReleaseMutex(m));  // the waiter owns it now
  EXPECT_EQ(ce::WaitForSingleObject(m, 0), ce::WAIT_OBJECT_0);
  EXPECT_TRUE(ce::ReleaseMutex(m));
}

// A thread made with CREATE_SUSPENDED does not run its body: after 30 ms ran is still false and
// its exit code is STILL_ACTIVE. ResumeThread returns the previous suspend count, 1 and then 0.
// The body then blocks on go, which keeps the thread alive until go is set, and returns 42.
TEST_F(Sync, ThreadsStartSuspendedAndReportTheirExit) {
  struct State {
    std::atomic<bool> ran{false};
    HANDLE go;
    DWORD seenId = 0;
  } state;
  state.go = h_(Event(true, false));
  auto body = [](void* p) -> DWORD {
    auto* s = static_cast<State*>(p);
    s->ran = true;
    s->seenId = ce::GetCurrentThreadId();
    return ce::WaitForSingleObject(s->go, 10000) == ce::WAIT_OBJECT_0 ? 42 : 1;
  };
  DWORD id = 0;
  HANDLE t = h_(Thread(+body, &state, ce::CREATE_SUSPENDED, &id));
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, ce::GetCurrentThreadId());
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(state.ran);
  DWORD code = 0;
  EXPECT_TRUE(ce::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, ce::STILL_ACTIVE);
  EXPECT_EQ(ce::ResumeThread(t), 1u);
  EXPECT_EQ(ce::ResumeThread(t), 0u);
  EXPECT_EQ(ce::WaitForSingleObject(t, 20), ce::WAIT_TIMEOUT);
  ce::SetEvent(state.go);
  EXPECT_EQ(ce::WaitForSingleObject(t, 10000), ce::WAIT_OBJECT_0);
  EXPECT_TRUE(ce::GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(state.seenId, id);
  // Thread ids are the panel's own, but the process id is the host pid.
  EXPECT_EQ(ce::GetCurrentProcessId(), static_cast<DWORD>(::getpid()));
}

// Wait-any returns the lowest signalled index. b is auto-reset and set, so it answers 1 and is
// consumed; c is manual, so it answers 2 twice. Once a and c are both set, index 0 wins.
TEST_F(Sync, WaitForAnyAnswersTheFirstSignalledIndex) {
  HANDLE a = h_(Event(false, false)), b = h_(Event(false, true)), c = h_(Event(true, true));
  HANDLE list[] = {a, b, c};
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::FALSE, 0), 1u);   // b, and takes it
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::FALSE, 0), 2u);   // c stays set
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::FALSE, 0), 2u);
  ce::ResetEvent(c);
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::FALSE, 10), ce::WAIT_TIMEOUT);
  ce::SetEvent(a);
  ce::SetEvent(c);
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::FALSE, 0), 0u);
}

// a is set, m is free and b is clear, so a wait-all must time out without taking a or m. The check
// of a below consumes a, so it is set again before the successful wait.
TEST_F(Sync, WaitForAllTakesEverythingOrNothing) {
  HANDLE a = h_(Event(false, true)), b = h_(Event(false, false));
  HANDLE m = h_(ce::CreateMutexW(nullptr, ce::FALSE, nullptr));
  HANDLE list[] = {a, m, b};
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::TRUE, 10), ce::WAIT_TIMEOUT);
  // Nothing was taken by the failed wait.
  EXPECT_EQ(ce::WaitForSingleObject(a, 0), ce::WAIT_OBJECT_0);
  ce::SetEvent(a);
  std::thread later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ce::SetEvent(b);
  });
  // The wait succeeds once b is set 20 ms later. It takes a and b, both auto-reset, and takes
  // ownership of m.
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::TRUE, 10000), ce::WAIT_OBJECT_0);
  later.join();
  EXPECT_EQ(ce::WaitForSingleObject(a, 0), ce::WAIT_TIMEOUT);
  EXPECT_EQ(ce::WaitForSingleObject(b, 0), ce::WAIT_TIMEOUT);
  EXPECT_TRUE(ce::ReleaseMutex(m));  // taken by the wait
  EXPECT_FALSE(ce::ReleaseMutex(m));

  // An abandoned mutex among them: all are taken and its index is told.
  HANDLE t = h_(Thread(+[](void* p) -> DWORD { return ce::WaitForSingleObject(*static_cast<HANDLE*>(p), 0); }, &m));
  ASSERT_EQ(ce::WaitForSingleObject(t, 10000), ce::WAIT_OBJECT_0);
  ce::SetEvent(a);
  ce::SetEvent(b);
  EXPECT_EQ(ce::WaitForMultipleObjects(3, list, ce::TRUE, 1000), ce::WAIT_ABANDONED + 1);
  EXPECT_TRUE(ce::ReleaseMutex(m));
}

// Names match without regard to case, so the second create returns a handle to the existing event,
// keeping its manual mode and clear state rather than its own arguments. A nonzero last error is
// planted first to show that the create writes ERROR_ALREADY_EXISTS.
TEST_F(Sync, NamedObjectsAreOneObjectPerName) {
  HANDLE first = h_(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"Orva.Ready"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ce::GetLastError(), 0u);
  ce::SetLastError(5);
  // Different case, different arguments: the existing event is opened as it is.
  HANDLE second = ce::CreateEventW(nullptr, ce::FALSE, ce::TRUE, L"orva.READY");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ce::WaitForSingleObject(second, 0), ce::WAIT_TIMEOUT);
  ce::SetEvent(second);
  EXPECT_EQ(ce::WaitForSingleObject(first, 0), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ce::WaitForSingleObject(first, 0), ce::WAIT_OBJECT_0);  // manual, as first made

  // The name belongs to an event: no mutex of that name.
  EXPECT_EQ(ce::CreateMutexW(nullptr, ce::FALSE, L"ORVA.ready"), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HANDLE);
  // A name of MAX_PATH characters is accepted, and MAX_PATH + 1 characters are refused.
  std::wstring tooLong(ce::MAX_PATH + 1, L'x');
  EXPECT_EQ(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, tooLong.c_str()), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILENAME_EXCED_RANGE);
  std::wstring longest(ce::MAX_PATH, L'x');
  HANDLE atLimit = h_(ce::CreateMutexW(nullptr, ce::FALSE, longest.c_str()));
  EXPECT_NE(atLimit, nullptr);

  // Once every handle is closed the name is free again.
  ce::CloseHandle(second);
  ce::CloseHandle(first);
  h_.all.erase(h_.all.begin());
  HANDLE again = h_(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"Orva.Ready"));
  EXPECT_EQ(ce::GetLastError(), 0u);
  EXPECT_EQ(ce::WaitForSingleObject(again, 0), ce::WAIT_TIMEOUT);
  // m2 opens the mutex made by m1, and its ownership flag is ignored. The owner count stays at 1,
  // so one release through either handle frees the mutex.
  HANDLE m1 = h_(ce::CreateMutexW(nullptr, ce::TRUE, L"Orva.Lock"));
  HANDLE m2 = h_(ce::CreateMutexW(nullptr, ce::TRUE, L"orva.lock"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
  // The second creator did not take it again: one release frees it.
  EXPECT_TRUE(ce::ReleaseMutex(m2));
  EXPECT_FALSE(ce::ReleaseMutex(m1));
}

// While other is alive it is the current panel, so its Shared is a new object (last error 0).
// After it goes, panel_ is made current again and finds its own Shared.
TEST_F(Sync, EachPanelAndEachBootHasItsOwnNames) {
  HANDLE a = h_(ce::CreateEventW(nullptr, ce::TRUE, ce::TRUE, L"Shared"));
  {
    ce::testing::TempPanel other;
    HANDLE b = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"Shared");
    EXPECT_EQ(ce::GetLastError(), 0u);
    // Objects of two panels in one wait still work.
    HANDLE both[] = {b, a};
    EXPECT_EQ(ce::WaitForMultipleObjects(2, both, ce::FALSE, 0), 1u);
    ce::CloseHandle(b);
  }
  ce::Panel::SetCurrent(panel_.shared());
  HANDLE again = h_(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"shared"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
  // A boot empties run/: names start afresh, and handles made before still work.
  std::remove((panel_.panel().RunDir() + "/kernel").c_str());
  HANDLE fresh = h_(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, L"Shared"));
  EXPECT_EQ(ce::GetLastError(), 0u);
  EXPECT_EQ(ce::WaitForSingleObject(fresh, 0), ce::WAIT_TIMEOUT);
  EXPECT_EQ(ce::WaitForSingleObject(again, 0), ce::WAIT_OBJECT_0);
}

// The main thread enters twice. After one leave, the other thread is still kept out for 30 ms;
// only the second leave lets it in.
TEST_F(Sync, CriticalSectionIsRecursiveAndExcludesOthers) {
  ce::CRITICAL_SECTION section;
  ce::InitializeCriticalSection(&section);
  ce::EnterCriticalSection(&section);
  ce::EnterCriticalSection(&section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ce::EnterCriticalSection(&section);
    entered = true;
    ce::LeaveCriticalSection(&section);
  });
  ce::LeaveCriticalSection(&section);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(entered);
  ce::LeaveCriticalSection(&section);
  other.join();
  EXPECT_TRUE(entered);
  ce::DeleteCriticalSection(&section);
}

// Increment and Decrement return the new value; Exchange and ExchangeAdd return the previous one.
// CompareExchange (target, exchange, comparand) returns the previous value and writes only on a
// match. Trace: 5→6→5, exchange returns 5 and stores 9, adding 3 returns 9 and leaves 12.
TEST(Interlocked, AnswersNewOrPreviousValues) {
  ce::LONG volatile v = 5;
  EXPECT_EQ(ce::InterlockedIncrement(&v), 6);
  EXPECT_EQ(ce::InterlockedDecrement(&v), 5);
  EXPECT_EQ(ce::InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(ce::InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(ce::InterlockedCompareExchange(&v, 1, 7), 12);  // no match: unchanged
  EXPECT_EQ(v, 12);
  EXPECT_EQ(ce::InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  ce::LONG volatile counter = 0;
  std::vector<std::thread> threads;
  // Four threads × 10000 increments must total 40000, with no update lost.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) ce::InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

// With no current panel, named objects still work and names still match without regard to case
// within this process.
TEST(SyncWithoutPanel, ObjectsStillWorkInTheProcess) {
  ASSERT_FALSE(ce::Panel::HasCurrent());
  Handles h;
  HANDLE e = h(ce::CreateEventW(nullptr, ce::FALSE, ce::TRUE, L"NoPanel"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(ce::WaitForSingleObject(e, 0), ce::WAIT_OBJECT_0);
  h(ce::CreateEventW(nullptr, ce::FALSE, ce::TRUE, L"nopanel"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
}

// ---- Two panel processes ---------------------------------------------------------------------

class TwoProcesses : public Sync {
 protected:
  // argv[0] is the host path of the helper, followed by its mode and arguments, started in the
  // panel root. The returned id goes to WaitProgram; RunChild waits for the child and returns its
  // exit code.
  int StartChild(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ce::testing::ProgramPath("platform_sync_child")};
    argv.insert(argv.end(), args.begin(), args.end());
    return ce::testing::StartProgram(panel_.root(), argv);
  }
  int RunChild(const std::vector<std::string>& args) { return ce::testing::WaitProgram(StartChild(args)); }
};

TEST_F(TwoProcesses, AHeldMutexIsTheOtherProcessesToWaitFor) {
  HANDLE mine = h_(ce::CreateMutexW(nullptr, ce::TRUE, L"Cell.Lock"));
  EXPECT_EQ(RunChild({"probe-mutex", "cell.lock"}), 10 + 1);  // exists (183), wait times out
  ce::ReleaseMutex(mine);
  EXPECT_EQ(RunChild({"probe-mutex", "CELL.LOCK"}), 10 + 2);  // free: the child takes it and ends...
  // The child ended while it owned the mutex, so the parent's next wait reports it abandoned.
  EXPECT_EQ(ce::WaitForSingleObject(mine, 1000), ce::WAIT_ABANDONED);  // ...holding it
  ce::ReleaseMutex(mine);

  // Now the other way round: the child holds it until told.
  HANDLE ready = h_(Event(true, false, L"Held.ready"));
  HANDLE release = h_(Event(true, false, L"Held.release"));
  int child = StartChild({"hold-mutex", "Held"});
  ASSERT_EQ(ce::WaitForSingleObject(ready, 20000), ce::WAIT_OBJECT_0);
  // Opens the mutex the child holds. The ownership flag is ignored for an existing mutex, so the
  // parent does not own it, and its release fails.
  HANDLE held = h_(ce::CreateMutexW(nullptr, ce::TRUE, L"held"));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ce::WaitForSingleObject(held, 100), ce::WAIT_TIMEOUT);
  EXPECT_FALSE(ce::ReleaseMutex(held));
  ce::SetEvent(release);
  EXPECT_EQ(ce::WaitForSingleObject(held, 20000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ce::testing::WaitProgram(child), 0);
  EXPECT_TRUE(ce::ReleaseMutex(held));
}

TEST_F(TwoProcesses, NamedEventWakesTheOtherProcess) {
  // Auto-reset and clear, so a single set is held until exactly one wait takes it.
  HANDLE event = h_(Event(false, false, L"Cell.Go"));
  int child = StartChild({"wait-event", "cell.go", "20000"});
  // The child's wait comes or goes before or after this; the auto-reset event keeps the set either way.
  ce::SetEvent(event);
  EXPECT_EQ(ce::testing::WaitProgram(child), 0);
  EXPECT_EQ(ce::WaitForSingleObject(event, 0), ce::WAIT_TIMEOUT);  // the child took it

  auto start = std::chrono::steady_clock::now();
  child = StartChild({"set-event", "CELL.GO"});
  EXPECT_EQ(ce::WaitForSingleObject(event, 20000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ce::testing::WaitProgram(child), 0);  // it opened ours
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Nobody sets the event now, so the child's 50 ms wait times out and the child exits with 1.
  EXPECT_EQ(RunChild({"wait-event", "cell.go", "50"}), 1);
}

TEST_F(TwoProcesses, MutexOfAProcessThatDiedIsAbandoned) {
  HANDLE ready = h_(Event(true, false, L"Dying.ready"));
  int child = StartChild({"die-holding", "Dying"});
  ASSERT_EQ(ce::WaitForSingleObject(ready, 20000), ce::WAIT_OBJECT_0);
  // Made without ownership, and it opens the mutex the child holds under the same name.
  HANDLE mutex = h_(ce::CreateMutexW(nullptr, ce::FALSE, L"Dying"));
  // The child may not be reaped yet: a process that has ended counts as gone all the same.
  EXPECT_EQ(ce::WaitForSingleObject(mutex, 20000), ce::WAIT_ABANDONED);
  EXPECT_EQ(ce::testing::WaitProgram(child), 0);
  EXPECT_TRUE(ce::ReleaseMutex(mutex));
  EXPECT_EQ(ce::WaitForSingleObject(mutex, 0), ce::WAIT_OBJECT_0);
  ce::ReleaseMutex(mutex);
}

// The child runs to its end. Its ready event stays set because the parent still holds a handle to
// it, but the child's mutex name is free: the create reports no existing object, and the mutex is
// free to take.
TEST_F(TwoProcesses, NameOfAProcessThatDiedIsFreeAgain) {
  HANDLE ready = h_(Event(true, false, L"Gone.ready"));
  ASSERT_EQ(RunChild({"die-holding", "Gone"}), 0);
  ASSERT_EQ(ce::WaitForSingleObject(ready, 0), ce::WAIT_OBJECT_0);
  HANDLE mutex = h_(ce::CreateMutexW(nullptr, ce::FALSE, L"Gone"));
  EXPECT_EQ(ce::GetLastError(), 0u);
  EXPECT_EQ(ce::WaitForSingleObject(mutex, 0), ce::WAIT_OBJECT_0);
  ce::ReleaseMutex(mutex);
}

}  // namespace
