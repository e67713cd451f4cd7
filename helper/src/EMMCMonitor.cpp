/*
 * Keeps "EMMC.xml" up to date from the eMMC controller's write counter. Every update reads the
 * file, adds the counter's growth and the elapsed time through EMMCStatistics::Add, and writes the
 * file again, so the file is the only state that persists between updates. The constructor starts
 * a new session in the file. Start runs the updates on a worker thread until Stop sets an
 * auto-reset event. running_ is true from Start until the thread leaves Run. thread_ stays set
 * until Stop resets it.
 */
#include "EMMCMonitor.h"

#include <array>

#include "FixedPaths.h"
#include "HelperLog.h"
#include "XmlSettingsFile.h"
#include "ce/device.h"
#include "ce/file.h"
#include "ce/sync.h"
#include "ce/time.h"

namespace {

constexpr ce::DWORD kWriteCounterCode = 0x72EE8;
constexpr ce::DWORD kStopWaitMs = 20000;
// Both the read and the save try this many times, pausing kFilePauseMs between attempts.
constexpr int kFileAttempts = 3;
constexpr ce::DWORD kFilePauseMs = 100;

XmlSettingsFile StatisticsFile() { return XmlSettingsFile(std::wstring(GetManagerFolder()) + L"\\EMMC.xml", "EMMC"); }

}  // namespace

EMMCMonitor::EMMCMonitor() {
  // Only the session values are reset. writeCounter is kept, so the first update counts all growth
  // since the last saved reading.
  EMMCStatistics statistics = LoadStatistics();
  statistics.NewSession();
  SaveStatistics(statistics);
  stopEvent_.reset(ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr));
  if (!stopEvent_) throw EMMCException(L"Cannot create event");
}

EMMCMonitor::~EMMCMonitor() {
  try {
    Stop();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"EMMCMonitor;" + e.GetMessage());
    // The thread may still touch this object, so the object must not go before the thread ends.
    ce::WaitForSingleObject(thread_.get(), ce::INFINITE);  // it still uses this object
  }
}

EMMCStatistics EMMCMonitor::LoadStatistics() {
  EMMCStatistics statistics;
  XmlSettingsFile file = StatisticsFile();
  // A missing file gives the zero record without retrying or logging.
  if (!file.Exists()) return statistics;
  for (int attempt = 1;; ++attempt) {
    if (file.Load()) break;
    if (attempt == kFileAttempts) {
      LogText(kLogError, L"EMMCMonitor;statistics file unreadable, the statistics start again from zero");
      return statistics;
    }
    ce::Sleep(kFilePauseMs);
  }
  bool complete = true;
  // A value that cannot be read gives 0 and clears complete, so one log line covers all missing
  // values.
  auto value = [&](const char* name) -> std::uint64_t {
    std::uint32_t v = 0;
    if (file.GetUnsigned(name, v)) return v;
    complete = false;
    return 0;
  };
  auto count = [&](const char* high, const char* low) {
    const std::uint64_t upper = value(high);
    const std::uint64_t lower = value(low);
    // Example: high 1 and low 5 give 4294967301.
    return upper << 32 | lower;
  };
  statistics.sessionWriteCount = count("SessionWriteCountHigh", "SessionWriteCountLow");
  statistics.sessionDuration = static_cast<std::uint32_t>(value("SessionDuration"));
  statistics.totalWriteCount = count("TotalWriteCountHigh", "TotalWriteCountLow");
  statistics.totalDuration = static_cast<std::uint32_t>(value("TotalDuration"));
  // Files written before the counter was kept: their session count was the last reading.
  statistics.writeCounter = static_cast<std::uint32_t>(statistics.sessionWriteCount);
  if (file.Has("WriteCounter")) statistics.writeCounter = static_cast<std::uint32_t>(value("WriteCounter"));
  if (!complete) LogText(kLogError, L"EMMCMonitor;statistics file incomplete, a missing value counts as 0");
  return statistics;
}

void EMMCMonitor::SaveStatistics(const EMMCStatistics& statistics) {
  auto high = [](std::uint64_t v) { return static_cast<std::uint32_t>(v >> 32); };
  auto low = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };
  XmlSettingsFile file = StatisticsFile();
  for (int attempt = 1; attempt <= kFileAttempts; ++attempt) {
    // New clears the file on every attempt, so each save writes the full set of values.
    file.New();
    file.SetValue("SessionWriteCountHigh", high(statistics.sessionWriteCount));
    file.SetValue("SessionWriteCountLow", low(statistics.sessionWriteCount));
    file.SetValue("SessionDuration", statistics.sessionDuration);
    file.SetValue("TotalWriteCountHigh", high(statistics.totalWriteCount));
    file.SetValue("TotalWriteCountLow", low(statistics.totalWriteCount));
    file.SetValue("TotalDuration", statistics.totalDuration);
    file.SetValue("WriteCounter", statistics.writeCounter);
    if (file.Save()) return;
    // Nothing is lost when it fails for good: the next update adds the growth since the counter
    // that the file still holds.
    if (attempt < kFileAttempts) ce::Sleep(kFilePauseMs);
  }
}

std::optional<std::uint32_t> EMMCMonitor::ReadWriteCounter() {
  ce::UniqueHandle device(ce::CreateFileW(L"SHC1:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                          ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device) return std::nullopt;
  std::array<std::uint8_t, 4> out{};
  ce::DWORD returned = 0;
  const bool ok = ce::DeviceIoControl(device.get(), kWriteCounterCode, nullptr, 0, out.data(), static_cast<ce::DWORD>(out.size()),
                                      &returned, nullptr) &&
                  returned == out.size();
  if (!ok) return std::nullopt;
  // Assembled least significant byte first, so bytes 10 00 00 00 give 16. The top byte is widened
  // before its shift of 24.
  return out[0] | out[1] << 8 | out[2] << 16 | static_cast<std::uint32_t>(out[3]) << 24;
}

void EMMCMonitor::Update(std::uint32_t elapsedMs) {
  EMMCStatistics statistics = LoadStatistics();
  statistics.Add(ReadWriteCounter(), elapsedMs);
  SaveStatistics(statistics);
}

void EMMCMonitor::Start() {
  // A thread handle still held after the thread has ended blocks a restart until Stop resets it.
  if (running_ || thread_) return;
  // Clears a stop signal left by a Stop that found no thread, since the event stays set until a
  // wait consumes it.
  ce::ResetEvent(stopEvent_.get());
  running_ = true;
  thread_.reset(ce::CreateThread(nullptr, 0, &EMMCMonitor::ThreadEntry, this, 0, nullptr));
  if (!thread_) {
    running_ = false;
    throw EMMCException(L"Cannot create thread");
  }
}

void EMMCMonitor::Stop() {
  // Signalled even without a thread; Start resets it.
  ce::SetEvent(stopEvent_.get());
  if (!thread_) return;
  if (ce::WaitForSingleObject(thread_.get(), kStopWaitMs) != ce::WAIT_OBJECT_0)
    throw EMMCException(L"Failed to terminate monitor thread");
  thread_.reset();
}

ce::DWORD EMMCMonitor::ThreadEntry(void* self) {
  auto* monitor = static_cast<EMMCMonitor*>(self);
  RunLogged([monitor] { monitor->Run(); });
  // Set after Run returns, whatever the reason Run ended.
  monitor->running_ = false;
  return 0;
}

void EMMCMonitor::Run() {
  // GetTickCount gives the milliseconds since boot, so the first update counts the whole uptime.
  // After that, each wait that times out adds one interval of 300000 ms, which is 300 s.
  Update(ce::GetTickCount());  // the uptime is the first slice
  while (ce::WaitForSingleObject(stopEvent_.get(), kIntervalMs) == ce::WAIT_TIMEOUT) Update(kIntervalMs);
}
