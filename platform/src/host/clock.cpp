/*
 * Reads the host's monotonic and wall clocks as whole milliseconds, and sleeps the calling thread.
 */
#include "host/clock.h"

#include <time.h>

#include <thread>

namespace ce::host {
namespace {

std::uint64_t ReadClockMs(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000;
}

}  // namespace

std::uint64_t MonotonicMs() { return ReadClockMs(CLOCK_MONOTONIC); }
std::uint64_t RealTimeMs() { return ReadClockMs(CLOCK_REALTIME); }

void SleepMs(std::uint64_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  // When a signal interrupts it, nanosleep writes the time still left into ts, so the loop sleeps
  // only the remainder.
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace ce::host
