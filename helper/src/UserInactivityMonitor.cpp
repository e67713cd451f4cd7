#include "UserInactivityMonitor.h"

#include <algorithm>

#include "HelperLog.h"
#include "ScreenSaverException.h"
#include "ce/devmgr.h"
#include "ce/sync.h"

namespace {

constexpr ce::DWORD kMonitorStopWaitMs = 20000;

}  // namespace

UserInactivityMonitor::UserInactivityMonitor() {
  stopEvent_.reset(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr));
  awaitEvent_.reset(ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr));
  if (!stopEvent_ || !awaitEvent_) throw UserInactivityMonitorException(L"Cannot create event");
}

UserInactivityMonitor::~UserInactivityMonitor() {
  try {
    Stop();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"UserInactivityMonitor;" + e.GetMessage());
    ce::WaitForSingleObject(thread_.get(), ce::INFINITE);
    thread_.reset();
  }
  CloseEvents();
}

void UserInactivityMonitor::AddObserver(UserInactivityMonitorObserver* observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(observer);
}

void UserInactivityMonitor::RemoveObserver(UserInactivityMonitorObserver* observer) {
  std::lock_guard lock(observersMutex_);
  std::erase(observers_, observer);
}

void UserInactivityMonitor::Notify(int state, std::uint64_t seq) {
  std::lock_guard lock(observersMutex_);
  reportSeq_ = seq;
  for (UserInactivityMonitorObserver* observer : observers_) {
    // A failing observer (a back-light request that fails) costs only this notification.
    try {
      int value = state;
      observer->OnUserActivity(value);
    } catch (const OrvaUtils::Exception& e) {
      LogText(kLogError, e.GetMessage());
    }
  }
}

void UserInactivityMonitor::Start() {
  if (thread_) return;
  {
    // Opened here rather than on the thread, so that AwaitActivity right after the start finds them.
    std::lock_guard lock(eventsMutex_);
    activeEvent_.reset(ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, ce::kUserActivityActiveEvent));
    inactiveEvent_.reset(ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, ce::kUserActivityInactiveEvent));
  }
  if (!activeEvent_ || !inactiveEvent_) {
    CloseEvents();
    return;
  }
  ce::ResetEvent(stopEvent_.get());
  ce::ResetEvent(awaitEvent_.get());
  running_ = true;
  thread_.reset(ce::CreateThread(nullptr, 0, &UserInactivityMonitor::ThreadEntry, this, 0, nullptr));
  if (!thread_) {
    running_ = false;
    CloseEvents();
    throw UserInactivityMonitorException(L"Cannot create thread");
  }
}

void UserInactivityMonitor::Stop() {
  ce::SetEvent(stopEvent_.get());
  if (!thread_) return;
  if (ce::WaitForSingleObject(thread_.get(), kMonitorStopWaitMs) != ce::WAIT_OBJECT_0)
    throw UserInactivityMonitorException(L"Failed to terminate monitor thread");
  thread_.reset();
  CloseEvents();
}

void UserInactivityMonitor::CloseEvents() {
  std::lock_guard lock(eventsMutex_);
  activeEvent_.reset();
  inactiveEvent_.reset();
}

void UserInactivityMonitor::AwaitActivity() {
  std::lock_guard lock(eventsMutex_);
  if (!activeEvent_) return;
  // The power manager holds "active" set while the user is active; cleared, the next touch sets it
  // again, and that is the activity the thread reports. A report of a wait that began before this
  // is doubtful (ActivityPredatesAwait); the thread then waits again, and "active", still set after a
  // later touch, is reported once more.
  ce::ResetEvent(activeEvent_.get());
  ++awaitSeq_;
  ce::SetEvent(awaitEvent_.get());
}

ce::DWORD UserInactivityMonitor::ThreadEntry(void* self) {
  auto* monitor = static_cast<UserInactivityMonitor*>(self);
  RunLogged([monitor] { monitor->Run(); });
  monitor->running_ = false;
  return 0;
}

void UserInactivityMonitor::Run() {
  // Where the thread stands: waiting (with the time-out) for activity after the power manager's idle
  // report, waiting for activity without limit once "inactive" was reported, or waiting for the
  // power manager's idle report while the user is active.
  enum class Phase { kTimed, kAwaitActivity, kAwaitIdle } phase = Phase::kTimed;
  for (;;) {
    const bool idleWait = phase == Phase::kAwaitIdle;
    const ce::HANDLE handles[] = {stopEvent_.get(), idleWait ? inactiveEvent_.get() : activeEvent_.get(), awaitEvent_.get()};
    const ce::DWORD timeout = phase == Phase::kTimed ? timeout_.load() : ce::INFINITE;
    const std::uint64_t seq = awaitSeq_;
    const ce::DWORD result = ce::WaitForMultipleObjects(3, handles, ce::FALSE, timeout);
    if (result == ce::WAIT_OBJECT_0 || result == ce::WAIT_FAILED) return;
    if (result == ce::WAIT_OBJECT_0 + 2) {
      phase = Phase::kAwaitActivity;
    } else if (result == ce::WAIT_TIMEOUT) {
      Notify(UserInactivityMonitorObserver::kInactive, seq);
      phase = Phase::kAwaitActivity;
    } else if (idleWait) {
      phase = Phase::kTimed;
    } else {
      Notify(UserInactivityMonitorObserver::kActive, seq);
      phase = Phase::kAwaitIdle;
    }
  }
}
