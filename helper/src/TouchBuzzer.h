// Clicks the buzzer on every touch the mouse hook reports: one short sound of a fixed frequency.
#pragma once

#include <cstdint>

#include "Buzzer.h"
#include "MouseHookObserver.h"

class TouchBuzzer : public MouseHookObserver {
 public:
  // Opens the buzzer and joins the mouse hook's observers.
  TouchBuzzer(std::uint32_t durationMs, std::int32_t frequency);
  ~TouchBuzzer() override;
  TouchBuzzer(const TouchBuzzer&) = delete;
  TouchBuzzer& operator=(const TouchBuzzer&) = delete;

  void OnMouseDown(int& value) override;
  std::int32_t Frequency() const { return frequency_; }

 private:
  Buzzer buzzer_;
  std::uint32_t durationMs_;
  std::int32_t frequency_;
};
