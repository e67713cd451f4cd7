// The panel's manual clock: one 64-bit reading in dev/clock.manual that every process of the panel
// maps, so that advancing it in one process moves the tick count of all of them at once.
#include <atomic>
#include <thread>

#include "host/clock.h"
#include "host/fs.h"
#include "host/memory.h"
#include "internal.h"
#include "panel/panel.h"
#include "time/clock.h"

namespace ce {
namespace detail {
namespace {

std::string ManualClockPath(const std::string& panelRoot) { return host::PanelPaths(panelRoot).ManualClock(); }

class ManualClock : public Clock {
 public:
  explicit ManualClock(host::Mapping reading) : mapping_(std::move(reading)) {}

  std::uint64_t MonotonicMs() override { return std::atomic_ref(Reading()).load(); }
  std::uint64_t UtcMs() override { return HostUtcMs(); }
  // Ends once someone has moved the clock far enough.
  void SleepMs(std::uint64_t ms) override {
    const std::uint64_t until = MonotonicMs() + ms;
    if (ms == 0) std::this_thread::yield();
    while (MonotonicMs() < until) host::SleepMs(1);
  }
  std::uint64_t Advance(std::uint64_t ms) { return std::atomic_ref(Reading()).fetch_add(ms) + ms; }

 private:
  std::uint64_t& Reading() { return *static_cast<std::uint64_t*>(mapping_.data()); }

  host::Mapping mapping_;  // the mapping outlives the descriptor it was made from
};

std::shared_ptr<ManualClock> OpenManual(const std::string& panelRoot) {
  host::Fd file = host::OpenFile(ManualClockPath(panelRoot), host::kWrite);
  if (!file.ok()) return nullptr;
  auto size = host::FileSize(file.get());
  if (!size || *size < sizeof(std::uint64_t)) return nullptr;
  auto mapping = host::Mapping::OfFile(file.get(), sizeof(std::uint64_t));
  if (!mapping.ok()) return nullptr;
  return std::make_shared<ManualClock>(std::move(mapping));
}

}  // namespace

std::shared_ptr<Clock> OpenManualClock(const std::string& panelRoot) { return OpenManual(panelRoot); }

}  // namespace detail

void SetPanelManualClock(bool on) {
  const std::string path = detail::ManualClockPath(Panel::Current().Root());
  if (!on) {
    host::Remove(path);
    return;
  }
  if (detail::OpenManual(Panel::Current().Root())) return;
  if (!host::WriteFileAtomic(path, std::string(sizeof(std::uint64_t), '\0')))
    throw PanelError("cannot write " + path);
}

std::optional<std::uint64_t> PanelManualClockReading() {
  auto clock = detail::OpenManual(Panel::Current().Root());
  if (!clock) return std::nullopt;
  return clock->MonotonicMs();
}

std::uint64_t AdvancePanelManualClock(std::uint64_t ms) {
  auto clock = detail::OpenManual(Panel::Current().Root());
  if (!clock) throw PanelError("the panel runs on the real clock (panel clock DIR manual)");
  return clock->Advance(ms);
}

bool UsePanelManualClock() {
  auto clock = detail::OpenManual(Panel::Current().Root());
  if (!clock) return false;
  InstallClock(clock);
  return true;
}

}  // namespace ce
