// Tick count, system and local time, FILETIME conversions and the per-process generator.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "host/fs.h"
#include "host/process.h"
#include "internal.h"
#include "time/clock.h"

namespace ce {
namespace {

constexpr std::uint64_t kMsPerDay = 86'400'000ULL;
// FILETIME counts 100 ns units; the largest valid one is 0x7FFFFFFFFFFFFFFF (year 30828).
constexpr std::uint64_t kMaxFileTime = 0x7FFFFFFFFFFFFFFFULL;

// Any exception from asking for the current panel counts as no panel, so the time functions fall
// back to process-local state instead of throwing.
std::shared_ptr<Panel> PanelOrNull() {
  try {
    if (Panel::HasCurrent()) return Panel::CurrentShared();
  } catch (const std::exception&) {
  }
  return nullptr;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counting from March puts the leap day at the end of the year, so January and February belong
  // to the previous year. For DaysFromCivil(1970, 1, 1): yoe is 369, doy is 306, and the result is
  // 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Floor division into 400-year eras of 146097 days, so day counts before 0000-03-01 still land
  // in the right era.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// -134774: the FILETIME origin relative to 1970. Adding it turns days since 1601 into the day
// count CivilFromDays expects.
const std::int64_t kDays1601 = DaysFromCivil(1601, 1, 1);

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Milliseconds since 1601 of a SYSTEMTIME; false for an impossible date.
bool ToMs(const SYSTEMTIME& t, std::uint64_t& ms) {
  // Rejects fields a SYSTEMTIME cannot hold, February 29 of a non-leap year among them; wDayOfWeek
  // is not checked.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 ||
      t.wDay > DaysInMonth(t.wYear, t.wMonth) || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
      t.wMilliseconds > 999)
    return false;
  auto days = static_cast<std::uint64_t>(DaysFromCivil(t.wYear, t.wMonth, t.wDay) - kDays1601);
  // 1601-01-02 12:00:00.000 gives 1 * 86400000 + 43200000 = 129600000.
  ms = days * kMsPerDay + ((t.wHour * 60ULL + t.wMinute) * 60ULL + t.wSecond) * 1000ULL + t.wMilliseconds;
  return true;
}

SYSTEMTIME FromMs(std::uint64_t ms) {
  const std::uint64_t days = ms / kMsPerDay;
  std::uint64_t rest = ms % kMsPerDay;
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<std::int64_t>(days) + kDays1601, y, m, d);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  // Day 0 is a Monday, so (days+1)%7 maps it to 1 in the Sunday-based numbering.
  t.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  t.wMilliseconds = static_cast<WORD>(rest % 1000);
  rest /= 1000;
  t.wSecond = static_cast<WORD>(rest % 60);
  rest /= 60;
  t.wMinute = static_cast<WORD>(rest % 60);
  t.wHour = static_cast<WORD>(rest / 60);
  return t;
}

std::uint64_t FileTimeValue(const FILETIME& f) {
  return (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
}

FILETIME MakeFileTime(std::uint64_t v) {
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// ---- Small host files shared by the panel's processes ---------------------------------------

// A file read again only when it was replaced (every writer renames or links a new one in). The
// cached file stays open, so its inode number cannot be handed to a successor and mistaken for it.
struct FileCache {
  std::string path;
  host::Fd fd;
  host::FileStamp stamp;
  std::int64_t value = 0;

  // The cache is reused only when the path is the same and still names the inode and device of the
  // open descriptor.
  bool Fresh(const std::string& p, const host::FileStamp& now) const {
    return fd.ok() && path == p && now.inode == stamp.inode && now.device == stamp.device;
  }
  // Opens the file that path names now and answers its content; Keep() then caches it.
  std::optional<std::string> Open(const std::string& p, host::Fd& opened, host::FileStamp& now) {
    opened = host::OpenFile(p, host::kRead);
    if (!opened.ok()) return std::nullopt;
    char buffer[256];
    // Reads at most 255 bytes from offset 0. The stamp comes from the open descriptor, so it
    // describes the very file the bytes came from.
    long n = host::ReadAt(opened.get(), buffer, sizeof buffer - 1, 0);
    auto found = host::Stamp(opened.get());
    if (n < 0 || !found) {
      opened.Reset();
      return std::nullopt;
    }
    now = *found;
    return std::string(buffer, static_cast<std::size_t>(n));
  }
  void Keep(const std::string& p, host::Fd opened, const host::FileStamp& now, std::int64_t v) {
    path = p;
    fd = std::move(opened);
    stamp = now;
    value = v;
  }
};

std::optional<std::int64_t> ParseInt(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // Needs a number followed by the end, a newline or a space: "12 abc" gives 12 but "12x" fails,
  // as do empty text and out-of-range values.
  if (errno || end == text.c_str() || (*end && *end != '\n' && *end != ' ')) return std::nullopt;
  return v;
}

std::mutex gBootMutex;
FileCache gBoot;
std::atomic<std::uint64_t> gProcessBoot{0};

// The panel's boot instant on the host's monotonic scale. run/boot holds "<ms> <host boot id>"; a
// file from an earlier host boot (or a damaged one) is replaced.
std::uint64_t PanelBootMs(Clock& clock) {
  auto panel = PanelOrNull();
  if (panel) {
    const std::string path = detail::PathsOf(*panel).BootStamp();
    std::lock_guard lock(gBootMutex);
    // Each round returns, or creates or rewrites the file and looks again; four rounds bound the
    // retries when other processes replace it at the same time.
    for (int attempt = 0; attempt < 4; ++attempt) {
      auto stamp = host::Stamp(path);
      if (!stamp) {
        // Exclusive creation lets one process win when several start together; a losing process
        // reads the winner's file in the next round.
        host::CreateExclusive(path, std::to_string(clock.MonotonicMs()) + " " + host::BootId() + "\n");
        continue;
      }
      if (gBoot.Fresh(path, *stamp)) return static_cast<std::uint64_t>(gBoot.value);
      host::Fd fd;
      // Open overwrites *stamp with the stamp of the descriptor it read. The cache thus records
      // the file whose text was parsed, even if the path changed since host::Stamp.
      auto text = gBoot.Open(path, fd, *stamp).value_or("");
      auto space = text.find(' ');
      auto value = ParseInt(text.substr(0, space));
      std::string id = space == std::string::npos ? "" : text.substr(space + 1);
      while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
      // The value is kept only if it names this host boot and is not ahead of the clock. A value
      // ahead of the clock would make MonotonicMs() - boot wrap in GetTickCount.
      if (value && *value >= 0 && id == host::BootId() && static_cast<std::uint64_t>(*value) <= clock.MonotonicMs()) {
        gBoot.Keep(path, std::move(fd), *stamp, *value);
        return static_cast<std::uint64_t>(*value);
      }
      fd.Reset();
      if (!host::WriteFileAtomic(path, std::to_string(clock.MonotonicMs()) + " " + host::BootId() + "\n")) break;
    }
  }
  // No panel (or its run/ cannot be written): count from this process's first question.
  std::uint64_t expected = 0;
  // Only the first call stores its reading, so later and racing callers all get the same instant.
  gProcessBoot.compare_exchange_strong(expected, clock.MonotonicMs());
  return gProcessBoot.load();
}

std::mutex gOffsetMutex;
FileCache gOffset;
std::atomic<std::int64_t> gProcessOffset{0};

// Offset of the panel's clock to the host's, from dev/clock ("<signed ms>").
std::int64_t PanelUtcOffsetMs() {
  auto panel = PanelOrNull();
  if (!panel) return gProcessOffset.load();
  const std::string path = detail::PathsOf(*panel).ClockOffset();
  std::lock_guard lock(gOffsetMutex);
  auto stamp = host::Stamp(path);
  // A missing file means no offset. An unreadable file also gives 0 but is not cached, so the next
  // call tries again; unparsable text caches 0.
  if (!stamp) return 0;
  if (gOffset.Fresh(path, *stamp)) return gOffset.value;
  host::Fd fd;
  auto text = gOffset.Open(path, fd, *stamp);
  if (!text) return 0;
  auto value = ParseInt(*text).value_or(0);
  gOffset.Keep(path, std::move(fd), *stamp, value);
  return value;
}

std::uint64_t UtcNowMs() {
  auto clock = detail::ClockShared();
  // A virtual clock keeps SetSystemTime's change in its own UTC, so the panel offset is not added.
  if (clock->IsVirtual()) return clock->UtcMs();
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(clock->UtcMs()) + PanelUtcOffsetMs());
}

std::int64_t BiasMs() {
  auto panel = PanelOrNull();
  if (!panel) return 0;
  // Local time is UTC minus the bias: a bias of -60 minutes puts local time one hour ahead of UTC.
  return static_cast<std::int64_t>(panel->Config()->timeZoneBiasMinutes) * 60'000;
}

std::atomic<std::uint32_t> gRandState{1};

}  // namespace

DWORD GetTickCount() {
  auto clock = detail::ClockShared();
  // The DWORD result wraps every 2^32 ms, about 49.7 days. A virtual clock's monotonic reading
  // already counts from its own start.
  if (clock->IsVirtual()) return static_cast<DWORD>(clock->MonotonicMs());
  std::uint64_t boot = PanelBootMs(*clock);
  return static_cast<DWORD>(clock->MonotonicMs() - boot);
}

void Sleep(DWORD milliseconds) {
  auto clock = detail::ClockShared();
  // With a real clock, INFINITE never returns; it sleeps an hour at a time.
  if (milliseconds == INFINITE && !clock->IsVirtual()) {
    for (;;) clock->SleepMs(3'600'000);
  }
  clock->SleepMs(milliseconds);
}

void GetSystemTime(SYSTEMTIME* time) {
  if (!time) return;
  *time = FromMs(UtcNowMs());
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  *time = FromMs(static_cast<std::uint64_t>(static_cast<std::int64_t>(UtcNowMs()) - BiasMs()));
}

BOOL SetSystemTime(const SYSTEMTIME* time) {
  std::uint64_t target = 0;
  if (!time || !ToMs(*time, target)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A fault that TakeFault reports for this call fails it with that error, but only after the
  // arguments pass.
  if (auto error = detail::TakeFault("SetSystemTime")) {
    SetLastError(*error);
    return FALSE;
  }
  auto clock = detail::ClockShared();
  if (auto* virtualClock = dynamic_cast<VirtualClock*>(clock.get())) {
    virtualClock->SetUtcMs(target);
    return TRUE;
  }
  // Stored as the difference to the installed clock's UTC. UtcNowMs adds it back, so later
  // readings advance from the new time.
  const std::int64_t offset = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(clock->UtcMs());
  auto panel = PanelOrNull();
  if (!panel) {
    gProcessOffset = offset;
    return TRUE;
  }
  if (!detail::DeviceState(*panel).Replace(host::PanelPaths::kClockOffset, std::to_string(offset) + "\n")) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime) {
  std::uint64_t ms = 0;
  if (!time || !fileTime || !ToMs(*time, ms)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *fileTime = MakeFileTime(ms * 10'000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time) {
  if (!fileTime || !time || FileTimeValue(*fileTime) > kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *time = FromMs(FileTimeValue(*fileTime) / 10'000);
  return TRUE;
}

namespace {

BOOL ShiftFileTime(const FILETIME* in, FILETIME* out, std::int64_t deltaMs) {
  if (!in || !out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::uint64_t value = FileTimeValue(*in);
  const std::int64_t delta = deltaMs * 10'000;
  // Refuses shifts that would leave 0..kMaxFileTime; a FILETIME of 0 moved back an hour fails.
  if ((delta < 0 && value < static_cast<std::uint64_t>(-delta)) ||
      (delta > 0 && value > kMaxFileTime - static_cast<std::uint64_t>(delta))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *out = MakeFileTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(value) + delta));
  return TRUE;
}

}  // namespace

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  return ShiftFileTime(fileTime, localFileTime, -BiasMs());
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  return ShiftFileTime(localFileTime, fileTime, BiasMs());
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  if (!a || !b) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // Null arguments set the last error and return 0, the same value as for equal times.
    return 0;
  }
  const std::uint64_t x = FileTimeValue(*a), y = FileTimeValue(*b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int rand() {
  std::uint32_t state = gRandState.load();
  std::uint32_t next = 0;
  do {
    next = state * 214013u + 2531011u;
  } while (!gRandState.compare_exchange_weak(state, next));
  // Bits 16 to 30 of the new state, so results range from 0 to 32767.
  return static_cast<int>((next >> 16) & 0x7FFF);
}

void srand(unsigned int seed) { gRandState = seed; }

}  // namespace ce
