// The clock every timed call of the layer reads, and the virtual clock tests install (control
// face: a panel program never swaps the clock).
#pragma once

#include <cstdint>
#include <memory>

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

}  // namespace ce
