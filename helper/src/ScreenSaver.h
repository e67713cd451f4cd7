// Lowers the back-light once the user inactivity monitor reports the user inactive, and brings it back
// at the next activity; at a level of zero the black window covers the screen and the cursor hides.
// Activation and deactivation run on the monitor's thread or, for a saver switched on at once, on the
// helper's main thread: one lock makes each of them whole, so the back-light is never read while
// dimmed as the brightness to return to.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "BlackScreen.h"
#include "ScreenBackLight.h"
#include "UserInactivityMonitor.h"

class ScreenSaver : public UserInactivityMonitorObserver {
 public:
  // Registers the black window's class (once per process), opens the back-light, creates the hidden
  // black window and starts watching activity. The saver's own defaults: time-out 60000 ms, level 0
  // with the black window.
  ScreenSaver(ce::HINSTANCE instance, const std::wstring& className);
  // Stops the monitor first, so nothing activates afterwards, then brings the back-light back and
  // closes the window. A failure is logged.
  ~ScreenSaver() override;
  ScreenSaver(const ScreenSaver&) = delete;
  ScreenSaver& operator=(const ScreenSaver&) = delete;

  // A fraction of full brightness: 0 (or less) dims to 0 behind the black window, any more dims to
  // fraction × 255 without it.
  void SetLevel(double fraction);
  void SetTimeout(std::uint32_t ms);
  // Activates at once; the next activity deactivates, whatever the user did before.
  void ActivateNow();

  void OnUserActivity(int& state) override;

  bool IsActive();
  bool ShowsBlackScreen();
  ce::HWND BlackWindow() const { return blackScreen_.Window(); }
  UserInactivityMonitor& Monitor() { return monitor_; }

 private:
  void Activate();    // with the lock
  void Deactivate();  // with the lock

  std::mutex mutex_;
  bool active_ = false;
  bool blackScreenFlag_ = true;
  BlackScreen blackScreen_;
  std::unique_ptr<ScreenBackLight> backLight_;
  UserInactivityMonitor monitor_;
};
