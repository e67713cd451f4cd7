#include "EMMCStatistics.h"

void EMMCStatistics::Add(std::optional<std::uint32_t> counter, std::uint32_t elapsedMs) {
  if (counter) {
    const std::uint32_t growth = *counter - writeCounter;  // modulo 2^32: a wrap is growth as well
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
