// The layer's own view of the clock: the installed Clock, kept alive while a caller uses it.
#pragma once

#include <cstdint>
#include <memory>

#include "ce/time.h"
#include "panel/clock.h"

namespace ce::detail {

// The installed clock; the shared pointer keeps it alive across a concurrent InstallClock.
std::shared_ptr<Clock> ClockShared();
// The host's monotonic clock in milliseconds, whatever clock is installed (real grace periods).
std::uint64_t HostMonotonicMs();

}  // namespace ce::detail
