// Watches the power manager's two activity events on a thread of its own: once the power manager has
// reported the user inactive and no activity came within the time-out, the observers hear "inactive";
// at the next activity they hear "active". The delay before "inactive" is therefore the power
// manager's own idle time plus the time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "UserInactivityMonitorObserver.h"
#include "ce/handle.h"

class UserInactivityMonitor {
 public:
  // UserInactivityMonitorException "Cannot create event".
  UserInactivityMonitor();
  // Stops the thread; one that does not end in time is logged and waited for, since it uses this object.
  ~UserInactivityMonitor();
  UserInactivityMonitor(const UserInactivityMonitor&) = delete;
  UserInactivityMonitor& operator=(const UserInactivityMonitor&) = delete;

  // Not owned. A removed observer is never called again: removal waits for a call of it that runs.
  void AddObserver(UserInactivityMonitorObserver* observer);
  void RemoveObserver(UserInactivityMonitorObserver* observer);

  // Opens the power manager's events and starts the thread once. When the events cannot be opened no
  // thread runs and nothing is ever reported.
  void Start();
  // Asks the thread to end and waits at most 20000 ms; UserInactivityMonitorException "Failed to
  // terminate monitor thread" when it still runs.
  void Stop();
  bool IsRunning() const { return running_; }
  // Set by Stop and cleared by Start: an observer that holds the thread can tell that it is asked to end.
  ce::HANDLE StopRequest() const { return stopEvent_.get(); }

  // Milliseconds without activity after the power manager's idle report; taken at the next timed wait.
  void SetTimeout(std::uint32_t ms) { timeout_ = ms; }
  std::uint32_t Timeout() const { return timeout_; }

  // The observers went inactive by themselves (the saver activated at once): the user counts as
  // inactive from now on, and the next activity is reported to them, whatever the thread waited for.
  void AwaitActivity();
  // During an "active" report: the activity may have come before the last AwaitActivity (the thread
  // began its wait earlier). It is reported again if it came after.
  bool ActivityPredatesAwait() const { return reportSeq_ != awaitSeq_; }

 private:
  static ce::DWORD ThreadEntry(void* self);
  void Run();
  void Notify(int state, std::uint64_t seq);
  void CloseEvents();

  std::atomic<std::uint32_t> timeout_{60000};
  std::atomic<std::uint64_t> awaitSeq_{0};   // AwaitActivity calls
  std::atomic<std::uint64_t> reportSeq_{0};  // awaitSeq_ when the reported wait began
  std::vector<UserInactivityMonitorObserver*> observers_;
  std::mutex observersMutex_;  // held while observers are called
  std::mutex eventsMutex_;
  std::atomic<bool> running_{false};
  ce::UniqueHandle thread_;
  ce::UniqueHandle stopEvent_;   // manual reset
  ce::UniqueHandle awaitEvent_;  // auto reset: AwaitActivity
  ce::UniqueHandle activeEvent_;
  ce::UniqueHandle inactiveEvent_;
};
