// The record of "EMMC.xml": writes and seconds of the current session (since the helper started) and
// running totals over all sessions, and the controller's write counter as last read. The counter
// keeps counting across helper restarts and panel boots, so every update adds its growth since the
// reading before, and a helper restart counts nothing twice; a counter lower than that reading
// started again from zero, and the whole reading is new.
#pragma once

#include <cstdint>
#include <optional>

struct EMMCStatistics {
  std::uint64_t sessionWriteCount = 0;
  std::uint32_t sessionDuration = 0;  // seconds
  std::uint64_t totalWriteCount = 0;
  std::uint32_t totalDuration = 0;  // seconds
  std::uint32_t writeCounter = 0;   // the controller's counter at the last update

  // One update: the counter's growth since writeCounter (the whole reading when it is lower) joins
  // both counts (nothing when the reading failed), and the elapsed time in whole seconds joins both
  // durations.
  void Add(std::optional<std::uint32_t> counter, std::uint32_t elapsedMs);
  // A new session: its count and duration start at 0.
  void NewSession();
};
