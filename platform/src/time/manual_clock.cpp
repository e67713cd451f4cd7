// The panel's manual clock: one 64-bit reading in dev/clock.manual that every process of the panel
// maps, so that advancing it in one process moves the tick count of all of them at once.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "ce/panel.h"
#include "internal.h"
#include "time/clock.h"

namespace ce {
namespace detail {
namespace {

std::string ManualClockPath(const std::string& panelRoot) { return panelRoot + "/dev/clock.manual"; }

class ManualClock : public Clock {
 public:
  ManualClock(int fd, std::uint64_t* reading) : fd_(fd), reading_(reading) {}
  ~ManualClock() override {
    ::munmap(reading_, sizeof *reading_);
    ::close(fd_);
  }
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  std::uint64_t MonotonicMs() override { return std::atomic_ref(*reading_).load(); }
  std::uint64_t UtcMs() override { return HostUtcMs(); }
  // Ends once someone has moved the clock far enough.
  void SleepMs(std::uint64_t ms) override {
    const std::uint64_t until = MonotonicMs() + ms;
    if (ms == 0) std::this_thread::yield();
    while (MonotonicMs() < until) {
      timespec pause{0, 1'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  std::uint64_t Advance(std::uint64_t ms) { return std::atomic_ref(*reading_).fetch_add(ms) + ms; }

 private:
  int fd_;
  std::uint64_t* reading_;
};

std::shared_ptr<ManualClock> OpenManual(const std::string& panelRoot) {
  const int fd = ::open(ManualClockPath(panelRoot).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(std::uint64_t)))
    map = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    ::close(fd);
    return nullptr;
  }
  return std::make_shared<ManualClock>(fd, static_cast<std::uint64_t*>(map));
}

}  // namespace

std::shared_ptr<Clock> OpenManualClock(const std::string& panelRoot) { return OpenManual(panelRoot); }

}  // namespace detail

void SetPanelManualClock(bool on) {
  const std::string path = detail::ManualClockPath(Panel::Current().Root());
  if (!on) {
    ::unlink(path.c_str());
    return;
  }
  if (detail::OpenManual(Panel::Current().Root())) return;
  if (!detail::HostWriteFileAtomic(path, std::string(sizeof(std::uint64_t), '\0')))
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
