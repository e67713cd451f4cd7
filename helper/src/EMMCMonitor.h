// Keeps the statistics of the eMMC controller's write counter ("SHC1:") in "EMMC.xml" in the
// helper's folder, updated at once when started and then every five minutes on a thread of its own.
// Only on images with version number 15 or more.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "EMMCStatistics.h"
#include "OrvaUtils/Exception.h"
#include "ce/handle.h"

class EMMCException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class EMMCMonitor {
 public:
  static constexpr ce::DWORD kIntervalMs = 300000;

  // Starts a new session in the file; EMMCException "Cannot create event".
  EMMCMonitor();
  // Stops the thread; one that does not end in time is logged and waited for.
  ~EMMCMonitor();
  EMMCMonitor(const EMMCMonitor&) = delete;
  EMMCMonitor& operator=(const EMMCMonitor&) = delete;

  // EMMCException "Cannot create thread".
  void Start();
  // EMMCException "Failed to terminate monitor thread" when the thread runs on after 20000 ms.
  void Stop();
  bool IsRunning() const { return running_; }

  // "EMMC.xml": a missing file is the zero record; one that cannot be read in three attempts is
  // logged and also gives zero. A value missing or out of range counts as 0 and is logged. A file
  // without "WriteCounter" (written before the counter was kept) had its session count hold it.
  static EMMCStatistics LoadStatistics();
  // Three attempts; the "Settings" values in their order, then "WriteCounter".
  static void SaveStatistics(const EMMCStatistics& statistics);
  // The controller's counter; none when the device cannot be opened or asked.
  static std::optional<std::uint32_t> ReadWriteCounter();

  void Update(std::uint32_t elapsedMs);

 private:
  static ce::DWORD ThreadEntry(void* self);
  void Run();

  std::atomic<bool> running_{false};
  ce::UniqueHandle thread_;
  ce::UniqueHandle stopEvent_;  // auto reset
};
