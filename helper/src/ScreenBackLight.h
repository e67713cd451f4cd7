// The panel's back-light "BKL1:": four 32-bit words, of which words 0 and 2 are the brightness levels
// that dimming changes; words 1 and 3 are always sent back as they were read when the device was
// opened. After every write the named event "BackLightLevelChangeEvent" is set.
#pragma once

#include <array>
#include <cstdint>

#include "ce/handle.h"

class ScreenBackLight {
 public:
  // Opens the device and reads its record: ScreenBackLightException "Driver open failed" or
  // "Get back light settings failed".
  ScreenBackLight();
  ScreenBackLight(const ScreenBackLight&) = delete;
  ScreenBackLight& operator=(const ScreenBackLight&) = delete;

  // The level Dim sets (0 to 255 from the settings; more shines at full).
  void SetTargetLevel(int level) { target_ = level; }
  int TargetLevel() const { return target_; }
  // Reads the device again (the brightness to come back to) and sets both levels to the target.
  void Dim();
  // Sets both levels to those of the last reading.
  void Restore();

 private:
  void GetSettings();
  // ScreenBackLightException "Cannot update driver settings".
  void SetLevels(std::uint32_t word2, std::uint32_t word0);

  ce::UniqueHandle device_;
  std::array<std::uint8_t, 16> lastRead_{};
  std::array<std::uint8_t, 16> sent_{};
  int target_ = 0;
};
