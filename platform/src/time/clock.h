// The layer's own view of the clock: the installed Clock, kept alive while a caller uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ce/time.h"
#include "panel/clock.h"

namespace ce::detail {

// The installed clock; the shared pointer keeps it alive across a concurrent InstallClock.
std::shared_ptr<Clock> ClockShared();
// The host's monotonic clock in milliseconds, whatever clock is installed (real grace periods).
std::uint64_t HostMonotonicMs();
// The host's time of day, milliseconds since 1601-01-01 UTC.
std::uint64_t HostUtcMs();
// The manual clock of the panel in that root (dev/clock.manual); null when the panel has none.
std::shared_ptr<Clock> OpenManualClock(const std::string& panelRoot);

}  // namespace ce::detail
