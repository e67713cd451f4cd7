#include "UserInactivityMonitor.h"

#include <algorithm>

#include "HelperLog.h"
#include "ScreenSaverException.h"
#include "ce/devmgr.h"
#include "ce/sync.h"

namespace {

constexpr ce::DWORD kStopWaitMs = 20000;

}  // namespace

UserInactivityMonitor::UserInactivityMonitor() {
  stopEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
  awaitEvent_ = ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr);
  if (stopEvent_ == nullptr || awaitEvent_ == nullptr) {
    if (stopEvent_) ce::CloseHandle(stopEvent_);
    if (awaitEvent_) ce::CloseHandle(awaitEvent_);
    throw UserInactivityMonitorException(L"Cannot create event");
  }
}

UserInactivityMonitor::~UserInactivityMonitor() {
  try {
    Stop();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"UserInactivityMonitor;" + e.GetMessage());
    ce::WaitForSingleObject(thread_, ce::INFINITE);
    ce::CloseHandle(thread_);
    thread_ = nullptr;
  }
  CloseEvents();
  ce::CloseHandle(stopEvent_);
  ce::CloseHandle(awaitEvent_);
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
  if (thread_ != nullptr) return;
  {
    // Opened here rather than on the thread, so that AwaitActivity right after the start finds them.
    std::lock_guard lock(eventsMutex_);
    activeEvent_ = ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, ce::kUserActivityActiveEvent);
    inactiveEvent_ = ce::OpenEventW(ce::EVENT_ALL_ACCESS, ce::FALSE, ce::kUserActivityInactiveEvent);
  }
  if (activeEvent_ == nullptr || inactiveEvent_ == nullptr) {
    CloseEvents();
    return;
  }
  ce::ResetEvent(stopEvent_);
  ce::ResetEvent(awaitEvent_);
  running_ = true;
  thread_ = ce::CreateThread(nullptr, 0, &UserInactivityMonitor::ThreadEntry, this, 0, nullptr);
  if (thread_ == nullptr) {
    running_ = false;
    CloseEvents();
    throw UserInactivityMonitorException(L"Cannot create thread");
  }
}

void UserInactivityMonitor::Stop() {
  ce::SetEvent(stopEvent_);
  if (thread_ == nullptr) return;
  if (ce::WaitForSingleObject(thread_, kStopWaitMs) != ce::WAIT_OBJECT_0)
    throw UserInactivityMonitorException(L"Failed to terminate monitor thread");
  ce::CloseHandle(thread_);
  thread_ = nullptr;
  CloseEvents();
}

void UserInactivityMonitor::CloseEvents() {
  std::lock_guard lock(eventsMutex_);
  if (activeEvent_) ce::CloseHandle(activeEvent_);
  if (inactiveEvent_) ce::CloseHandle(inactiveEvent_);
  activeEvent_ = inactiveEvent_ = nullptr;
}

void UserInactivityMonitor::AwaitActivity() {
  std::lock_guard lock(eventsMutex_);
  if (activeEvent_ == nullptr) return;
  // The power manager holds "active" set while the user is active; cleared, the next touch sets it
  // again, and that is the activity the thread reports. A report of a wait that began before this
  // is doubtful (ActivityPredatesAwait); the thread then waits again, and "active", still set after a
  // later touch, is reported once more.
  ce::ResetEvent(activeEvent_);
  ++awaitSeq_;
  ce::SetEvent(awaitEvent_);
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
    const ce::HANDLE handles[] = {stopEvent_, idleWait ? inactiveEvent_ : activeEvent_, awaitEvent_};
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
