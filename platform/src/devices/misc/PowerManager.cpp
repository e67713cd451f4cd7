// The power manager's user-activity events. The state (active or idle, and the tick of the last
// change) is kept in run/power/activity, so that activity signalled by any panel process starts the
// idle time that a power manager in another process counts.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ce/devmgr.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "devices/misc/DeviceRecords.h"
#include "panel/input.h"

namespace ce {
namespace {

struct Activity {
  bool active = true;
  DWORD tick = 0;  // of the last activity, or of going idle
};

// run/power: the record "activity", whether the user is active and since which tick.
host::PanelTable PowerTable(const Panel& panel) { return host::PanelTable(detail::PathsOf(panel).Power()); }
constexpr const char* kActivity = host::PanelPaths::kUserActivity;

// No record yet: the user counts as active since the boot.
Activity ReadActivity(const Panel& panel) {
  Activity a;
  auto text = PowerTable(panel).Read(kActivity);
  if (!text) return a;
  auto record = host::Record::Parse(*text);
  auto active = record.Number("active"), tick = record.Number("tick");
  if (!active || !tick) return a;
  a.active = *active != 0;
  a.tick = static_cast<DWORD>(*tick);
  return a;
}

void WriteActivity(const Panel& panel, const Activity& a) {
  PowerTable(panel).Replace(kActivity, host::Record().Set("active", a.active ? 1 : 0).Set("tick", a.tick).Encode());
}

// Sets one event and resets the other; the events are made when nobody holds them.
void ShowState(bool active) {
  HANDLE on = CreateEventW(nullptr, TRUE, FALSE, active ? kUserActivityActiveEvent : kUserActivityInactiveEvent);
  HANDLE off = CreateEventW(nullptr, TRUE, FALSE, active ? kUserActivityInactiveEvent : kUserActivityActiveEvent);
  if (off) {
    ResetEvent(off);
    CloseHandle(off);
  }
  if (on) {
    SetEvent(on);
    CloseHandle(on);
  }
}

struct Manager {
  std::mutex mutex;
  std::condition_variable changed;
  bool running = false;
  bool stop = false;
};

Manager& TheManager() {
  static auto* manager = new Manager;  // its detached thread may outlive static destruction
  return *manager;
}

// The events, held while the manager runs, and what they show.
struct Shown {
  HANDLE active = nullptr;
  HANDLE inactive = nullptr;
  bool shown = false;
  bool wasActive = true;
};

// Turns activity into idle once the idle time has passed, and shows the state on the events.
void Evaluate(Panel& panel, Shown& s) {
  Activity a;
  {
    auto fileLock = PowerTable(panel).Lock();
    a = ReadActivity(panel);
    DWORD idle = panel.Config()->idleTimeoutMs;
    if (a.active && GetTickCount() - a.tick >= idle) {
      a = {false, GetTickCount()};
      WriteActivity(panel, a);
    }
  }
  if (!s.shown || a.active != s.wasActive) {
    EventModify(a.active ? s.inactive : s.active, EVENT_RESET);
    EventModify(a.active ? s.active : s.inactive, EVENT_SET);
    s.shown = true;
    s.wasActive = a.active;
  }
}

void Run(std::shared_ptr<Panel> panel, Shown s) {
  auto& m = TheManager();
  std::unique_lock lock(m.mutex);
  while (!m.stop && Panel::HasCurrent() && Panel::CurrentShared() == panel) {
    lock.unlock();
    Evaluate(*panel, s);
    lock.lock();
    // Polled on the host's time: under a virtual clock the test moves the tick count.
    m.changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  m.running = false;
  m.changed.notify_all();
  lock.unlock();
  if (s.active) CloseHandle(s.active);
  if (s.inactive) CloseHandle(s.inactive);
}

void Record(bool active) {
  auto& panel = Panel::Current();
  auto fileLock = PowerTable(panel).Lock();
  WriteActivity(panel, {active, GetTickCount()});
  ShowState(active);
}

}  // namespace

void StartPowerManager() {
  auto panel = Panel::CurrentShared();
  auto& m = TheManager();
  std::unique_lock lock(m.mutex);
  m.changed.wait(lock, [&] { return !m.running || !m.stop; });  // a stopping manager ends first
  if (m.running) return;
  m.running = true;
  m.stop = false;
  // The thread must be gone before the process's statics are: it reads the panel and the kernel.
  static const bool stopAtExit = [] { return std::atexit(StopPowerManager) == 0; }();
  (void)stopAtExit;
  // The events exist, showing the state, when this returns.
  Shown s;
  s.active = CreateEventW(nullptr, TRUE, FALSE, kUserActivityActiveEvent);
  s.inactive = CreateEventW(nullptr, TRUE, FALSE, kUserActivityInactiveEvent);
  Evaluate(*panel, s);
  std::thread(Run, std::move(panel), s).detach();
}

void StopPowerManager() {
  auto& m = TheManager();
  std::unique_lock lock(m.mutex);
  if (!m.running) return;
  m.stop = true;
  m.changed.notify_all();
  m.changed.wait(lock, [&] { return !m.running; });
  m.stop = false;
}

void SignalUserActivity() {
  Record(true);
  StartPowerManager();
}

void SignalUserIdle() { Record(false); }

}  // namespace ce
