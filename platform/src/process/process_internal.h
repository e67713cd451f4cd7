// Process handles inside the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal.h"
#include "sync/waitable.h"

namespace ce::detail {

// A handle to a panel process (or to its primary thread: both end together). Waits see it
// signalled once the process has ended.
class ProcessObject : public Waitable {
 public:
  ProcessObject(DWORD pid, std::uint64_t start, std::string runDir, bool primaryThread);
  ~ProcessObject() override;
  const char* Kind() const override { return thread_ ? "thread" : "process"; }

  DWORD Pid() const { return pid_; }
  std::uint64_t Start() const { return start_; }
  const std::string& RunDir() const { return runDir_; }
  bool Running() const;
  // 259 while running.
  DWORD ExitCode();
  // True once the process has ended; false after the time-out.
  bool WaitEnded(DWORD milliseconds);
  // A descriptor that polls readable once the process has ended; -1 when there is none.
  int EndedFd() const { return pidfd_; }
  bool Kill();
  // A signal carrying a value (SI_QUEUE), as the panel's polite ending sends it.
  bool Signal(int sig, int value);
  bool IsSignalled(WaitSlot&) override { return !Running(); }

 private:
  DWORD pid_;
  std::uint64_t start_;
  std::string runDir_;
  bool thread_;
  int pidfd_ = -1;
  std::mutex mutex_;
  std::optional<DWORD> exitCode_;
};

std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE handle);

// The value that the panel's SIGTERM carries: why the process is ended.
constexpr int kEndedByShutdown = 1;
constexpr int kEndedByReboot = 2;
// "ended by shutdown", "panel rebooted"; null for another value.
const char* EndingText(int value);

}  // namespace ce::detail
