// The process's system-wide mouse hook: its procedure only sets an event on each button-down
// message, so touch input is never held up; a notifier thread waits for that event and tells the
// observers. Clicks that come while the observers are still busy merge into one.
#pragma once

#include <mutex>
#include <vector>

#include "MouseHookObserver.h"
#include "ce/handle.h"
#include "ce/window.h"

class MouseHook {
 public:
  // The process's one instance, made at its first use and gone at exit (hook removed, thread ended);
  // OrvaUtils::Exception "Cannot create events for mouse hook".
  static MouseHook& Instance();

  ~MouseHook();
  MouseHook(const MouseHook&) = delete;
  MouseHook& operator=(const MouseHook&) = delete;

  // Not owned; changed on the main thread only.
  void AddObserver(MouseHookObserver* observer);
  void RemoveObserver(MouseHookObserver* observer);

  // Installs the hook and starts the notifier thread; false when a hook is there already or the
  // platform refuses it.
  bool Install();
  // Removes the hook and stops the notifier thread; false when there was none or removing it failed
  // (the thread is stopped all the same). BuzzerException "Failed to terminate monitor thread" when
  // the thread runs on after 20000 ms; the next Install waits for it to end.
  bool Uninstall();
  bool IsInstalled() const;
  bool IsRunning() const;

 private:
  MouseHook();
  static ce::LRESULT HookProc(int code, ce::WPARAM message, ce::LPARAM data);
  static ce::DWORD ThreadEntry(void* self);
  void Start();
  void Stop();
  void Run();

  std::vector<MouseHookObserver*> observers_;
  std::mutex observersMutex_;  // held while observers are called
  mutable std::mutex stateMutex_;
  ce::UniqueHandle thread_;     // the notifier, until a stop saw it end
  bool stopRequested_ = false;  // of that thread, by a stop that gave up on it
  ce::UniqueHandle stopEvent_;  // auto reset
};
