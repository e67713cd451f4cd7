#include "EMMCStatistics.h"

void EMMCStatistics::Add(std::optional<std::uint32_t> counter, std::uint32_t elapsedMs) {
  if (counter) {
    // A reading below the last one is a counter that started again (a replaced card or board, the
    // manager folder carried to another panel): everything it shows was written since.
    const std::uint32_t growth = *counter >= writeCounter ? *counter - writeCounter : *counter;
    sessionWriteCount += growth;
    totalWriteCount += growth;
    writeCounter = *counter;
  }
  sessionDuration += elapsedMs / 1000;
  totalDuration += elapsedMs / 1000;
}

void EMMCStatistics::NewSession() {
  sessionWriteCount = 0;
  sessionDuration = 0;
}
