// Told, on the mouse hook's notifier thread, that the screen was touched (the value is always 0).
#pragma once

class MouseHookObserver {
 public:
  virtual void OnMouseDown(int& value) = 0;
  virtual ~MouseHookObserver() = default;
};
