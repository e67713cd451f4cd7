// Process handles inside the layer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/process.h"
#include "internal.h"
#include "sync/waitable.h"

namespace ce::detail {

// A handle to a panel process (or to its primary thread: both end together). Waits see it
// signalled once the process has ended.
class ProcessObject : public Waitable {
 public:
  ProcessObject(DWORD pid, std::uint64_t start, std::string root, bool primaryThread);
  const char* Kind() const override { return thread_ ? "thread" : "process"; }

  DWORD Pid() const { return pid_; }
  std::uint64_t Start() const { return start_; }
  const std::string& Root() const { return root_; }
  bool Running() const;
  // 259 while running.
  DWORD ExitCode();
  // True once the process has ended; false after the time-out.
  bool WaitEnded(DWORD milliseconds);
  bool Kill();
  // The panel's polite ending (SIGTERM) carrying why.
  bool Terminate(int why);
  bool IsSignalled(WaitSlot&) override { return !Running(); }

 private:
  DWORD pid_;
  std::uint64_t start_;
  std::string root_;
  bool thread_;
  host::ProcessHandle handle_;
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
