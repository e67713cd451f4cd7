// The clock every timed call of the layer reads, and the virtual clock tests install (control
// face: a panel program never swaps the clock).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace ce {

// The clock every timed call of the layer reads. The real clock is the default; tests install a
// virtual one so that sleeps and polls cost nothing.
class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic scale (the panel's boot is subtracted by the caller).
  virtual std::uint64_t MonotonicMs() = 0;
  // Milliseconds since 1601-01-01 UTC.
  virtual std::uint64_t UtcMs() = 0;
  virtual void SleepMs(std::uint64_t ms) = 0;
  virtual bool IsVirtual() const { return false; }
};

// A clock that only moves when asked: Sleep advances it at once; a timed wait that is not satisfied
// after a short real grace period moves it to the wait's deadline.
class VirtualClock : public Clock {
 public:
  explicit VirtualClock(std::uint64_t startUtcMs = 13'300'000'000'000ULL);
  std::uint64_t MonotonicMs() override;
  std::uint64_t UtcMs() override;
  void SleepMs(std::uint64_t ms) override;
  bool IsVirtual() const override { return true; }
  void Advance(std::uint64_t ms);
  // Moves the clock forward to monotonicMs; never backwards (another thread may be ahead).
  void AdvanceTo(std::uint64_t monotonicMs);
  // Sets the UTC the clock shows now (SetSystemTime under a virtual clock); the monotonic scale keeps on.
  void SetUtcMs(std::uint64_t utcMs);
  // Real time a timed wait is given to be satisfied before the clock jumps to its deadline.
  std::uint64_t WaitGraceMs() const;
  void SetWaitGraceMs(std::uint64_t ms);

 private:
  std::uint64_t startUtc_;
  std::uint64_t elapsed_;  // guarded by atomic access in the implementation
  std::uint64_t graceMs_;  // likewise
};

Clock& CurrentClock();
// Installs a clock for this process (nullptr restores the real one); returns the previous one.
std::shared_ptr<Clock> InstallClock(std::shared_ptr<Clock> clock);

// ---- The panel's manual clock ---------------------------------------------------------------------
// A panel can run on a clock that stands still until it is advanced (`panel clock DIR advance MS`),
// so that whole runs of the real programs wait minutes in no time. Its reading (milliseconds) is kept
// in dev/clock.manual, shared by the panel's processes and kept across boots. A panel program started
// while the panel has it counts its tick count, sleeps and timed waits on it: a Sleep or a timed wait
// ends only once the clock has been advanced past it. The time of day stays the host's.
// Switches the current panel's manual clock on (reading 0; kept when it is on already) or off; it
// takes effect for the processes started afterwards (boot the panel after switching).
void SetPanelManualClock(bool on);
// The reading of the current panel's manual clock; none while the panel runs on the real clock.
std::optional<std::uint64_t> PanelManualClockReading();
// Moves it on and answers the new reading; PanelError when the panel runs on the real clock.
std::uint64_t AdvancePanelManualClock(std::uint64_t ms);
// Installs the current panel's manual clock in this process when the panel has one (the panel tool
// does, so that its records of activity count on it); true then.
bool UsePanelManualClock();

}  // namespace ce
