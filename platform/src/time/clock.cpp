#include "time/clock.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "host/clock.h"
#include "host/process.h"

namespace ce {
namespace {

// 1601-01-01 to 1970-01-01 in milliseconds.
constexpr std::uint64_t kUnixEpochMs = 11'644'473'600'000ULL;

class RealClock : public Clock {
 public:
  std::uint64_t MonotonicMs() override { return host::MonotonicMs(); }
  std::uint64_t UtcMs() override { return host::RealTimeMs() + kUnixEpochMs; }
  void SleepMs(std::uint64_t ms) override { host::SleepMs(ms); }
};

// A panel program runs on its panel's manual clock when the panel has one.
std::shared_ptr<Clock> StartingClock() {
  const std::string root = host::EnvironmentValue("PANEL_ROOT");
  if (!root.empty() && !host::EnvironmentValue("PANEL_IMAGE").empty())
    if (auto manual = detail::OpenManualClock(root)) return manual;
  return std::make_shared<RealClock>();
}

struct ClockState {
  std::mutex mutex;
  std::shared_ptr<Clock> current = StartingClock();
  // Clocks once installed stay alive: CurrentClock() hands out plain references.
  std::vector<std::shared_ptr<Clock>> retired;
};

ClockState& State() {
  static auto* state = new ClockState;  // lives until exit: threads may read the clock from atexit code
  return *state;
}

}  // namespace

VirtualClock::VirtualClock(std::uint64_t startUtcMs) : startUtc_(startUtcMs), elapsed_(0), graceMs_(5) {}

std::uint64_t VirtualClock::MonotonicMs() { return std::atomic_ref(elapsed_).load(); }

std::uint64_t VirtualClock::UtcMs() { return std::atomic_ref(startUtc_).load() + MonotonicMs(); }

void VirtualClock::SetUtcMs(std::uint64_t utcMs) { std::atomic_ref(startUtc_).store(utcMs - MonotonicMs()); }

void VirtualClock::SleepMs(std::uint64_t ms) {
  Advance(ms);
  // Let other threads run, so a polling loop still sees what they do.
  std::this_thread::yield();
}

void VirtualClock::Advance(std::uint64_t ms) { std::atomic_ref(elapsed_).fetch_add(ms); }

void VirtualClock::AdvanceTo(std::uint64_t monotonicMs) {
  std::atomic_ref elapsed(elapsed_);
  std::uint64_t now = elapsed.load();
  while (now < monotonicMs && !elapsed.compare_exchange_weak(now, monotonicMs)) {
  }
}

std::uint64_t VirtualClock::WaitGraceMs() const {
  return std::atomic_ref(const_cast<std::uint64_t&>(graceMs_)).load();
}

void VirtualClock::SetWaitGraceMs(std::uint64_t ms) { std::atomic_ref(graceMs_).store(ms); }

Clock& CurrentClock() { return *detail::ClockShared(); }

std::shared_ptr<Clock> InstallClock(std::shared_ptr<Clock> clock) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  if (!clock) clock = std::make_shared<RealClock>();
  auto previous = state.current;
  state.retired.push_back(previous);
  state.current = std::move(clock);
  return previous;
}

namespace detail {

std::shared_ptr<Clock> ClockShared() {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  return state.current;
}

std::uint64_t HostMonotonicMs() { return host::MonotonicMs(); }

std::uint64_t HostUtcMs() { return host::RealTimeMs() + kUnixEpochMs; }

}  // namespace detail
}  // namespace ce
