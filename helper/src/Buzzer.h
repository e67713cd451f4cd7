// The panel's buzzer "BZR1:", held open while it lives.
#pragma once

#include <cstdint>

#include "ce/handle.h"

class Buzzer {
 public:
  static constexpr std::uint32_t kMaxDurationMs = 1000;

  // Opening may fail: then every beep is skipped.
  Buzzer();
  Buzzer(const Buzzer&) = delete;
  Buzzer& operator=(const Buzzer&) = delete;

  bool IsOpen() const { return static_cast<bool>(device_); }
  // Sounds for at most 1000 ms; the duration used, or -1 when the device is not open.
  std::int32_t Beep(std::uint32_t durationMs, std::int32_t frequency);

 private:
  ce::UniqueHandle device_;
};
