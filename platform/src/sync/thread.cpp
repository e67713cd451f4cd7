// Threads, critical sections, ids and interlocked operations.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ce/sync.h"
#include "host/process.h"
#include "sync/waitable.h"

namespace ce {
namespace {

using detail::Kernel;
using detail::WaitSlot;

// A thread's handle is signalled once it ends.
class ThreadObject : public detail::Waitable {
 public:
  // The suspend count starts at 1 for CREATE_SUSPENDED and 0 otherwise.
  ThreadObject(std::shared_ptr<Kernel> kernel, DWORD suspendCount)
      : Waitable(std::move(kernel)), suspendCount_(suspendCount) {}
  const char* Kind() const override { return "thread"; }
  // finished_ is read under the kernel lock, which waiters hold while evaluating.
  bool IsSignalled(WaitSlot&) override { return finished_; }

  void Run(LPTHREAD_START_ROUTINE start, LPVOID parameter) {
    {
      std::unique_lock lock(mutex_);
      // tid_ and started_ are set before any suspend wait, so WaitStarted returns even for a
      // suspended thread.
      tid_ = detail::CurrentTid();
      started_ = true;
      changed_.notify_all();
      // A suspended thread parks here until Resume brings the count to 0.
      changed_.wait(lock, [&] { return suspendCount_ == 0; });
    }
    DWORD code = start(parameter);
    exitCode_.store(code);
    // finished_ changes under the kernel lock, and Wake rouses the threads waiting on this handle.
    Kernel::Lock lock(kernel());
    finished_ = true;
    lock.Wake();
  }
  DWORD WaitStarted() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return started_; });
    return tid_;
  }
  DWORD Resume() {
    std::lock_guard lock(mutex_);
    DWORD previous = suspendCount_;
    // Returns the count before the call. A count of 0 stays 0. For example, a count of 1 returns
    // 1, and the thread starts running.
    if (suspendCount_ && --suspendCount_ == 0) changed_.notify_all();
    return previous;
  }
  DWORD ExitCode() {
    Kernel::Lock lock(kernel());
    // STILL_ACTIVE is returned until finished_ is set. exitCode_ was stored before that.
    return finished_ ? exitCode_.load() : STILL_ACTIVE;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  DWORD suspendCount_;
  DWORD tid_ = 0;
  bool started_ = false;
  bool finished_ = false;  // under the kernel lock
  std::atomic<DWORD> exitCode_{0};
};

}  // namespace

HANDLE CreateThread(SECURITY_ATTRIBUTES*, std::size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The thread lambda shares ownership of the object, so it stays alive even after its handle is
  // closed.
  auto object = std::make_shared<ThreadObject>(Kernel::ForCurrentPanel(), (creationFlags & CREATE_SUSPENDED) ? 1 : 0);
  try {
    std::thread([object, start, parameter] { object->Run(start, parameter); }).detach();
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Blocks until the new thread records its tid.
  DWORD tid = object->WaitStarted();
  if (threadId) *threadId = tid;
  return detail::AddHandle(object);
}

DWORD ResumeThread(HANDLE thread) {
  auto object = detail::LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    // 0xFFFFFFFF is the failure value, since 0 is a valid previous suspend count.
    return 0xFFFFFFFF;
  }
  return object->Resume();
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = detail::LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

DWORD GetCurrentThreadId() { return detail::CurrentTid(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(host::Pid()); }

void InitializeCriticalSection(CRITICAL_SECTION* section) {
  // The mutex is recursive, so one thread may enter repeatedly and must leave as many times.
  if (section) section->impl = new std::recursive_mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
  if (!section) return;
  delete static_cast<std::recursive_mutex*>(section->impl);
  section->impl = nullptr;
}

// The section must be initialised. Enter and Leave do not check for null.
void EnterCriticalSection(CRITICAL_SECTION* section) { static_cast<std::recursive_mutex*>(section->impl)->lock(); }

void LeaveCriticalSection(CRITICAL_SECTION* section) { static_cast<std::recursive_mutex*>(section->impl)->unlock(); }

LONG InterlockedIncrement(LONG volatile* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* target, LONG value) { return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST); }
// Returns the value before the addition, while InterlockedIncrement and InterlockedDecrement
// return the value after.
LONG InterlockedExchangeAdd(LONG volatile* addend, LONG value) { return __atomic_fetch_add(addend, value, __ATOMIC_SEQ_CST); }
LONG InterlockedCompareExchange(LONG volatile* destination, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(destination, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  // On failure the builtin writes the current value into comparand, and on success comparand
  // already equals it. Either way the value held before the call is returned.
  return comparand;
}

}  // namespace ce
