// The host's clocks. Everything else reads time through the installed ce::Clock (panel/clock.h).
#pragma once

#include <cstdint>

namespace ce::host {

std::uint64_t MonotonicMs();
// Milliseconds since 1970-01-01 UTC.
std::uint64_t RealTimeMs();
// Sleeps the calling thread ms (0: gives way to other threads).
void SleepMs(std::uint64_t ms);

}  // namespace ce::host
