// Told by the user inactivity monitor, on its thread, whether the user is active (1) or inactive (2).
#pragma once

class UserInactivityMonitorObserver {
 public:
  static constexpr int kActive = 1;
  static constexpr int kInactive = 2;
  virtual void OnUserActivity(int& state) = 0;
  virtual ~UserInactivityMonitorObserver() = default;
};
