// Host processes: identities that survive pid reuse, starting programs, waiting for them, ending
// them, and this process's own exit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fd.h"

namespace ce::host {

int Pid();
int ParentPid();
std::uint32_t Tid();

// A process or thread as /proc shows it: its start time (clock ticks since the host booted), which
// a reused pid never repeats, and whether it has ended (a zombie has).
struct TaskStat {
  std::uint64_t start = 0;
  bool ended = false;
};
std::optional<TaskStat> ProcessStat(int pid);
std::optional<TaskStat> ThreadStat(int pid, int tid);
// The process a thread belongs to (its thread group), whatever process it is.
std::optional<int> ProcessOfThread(int tid);
// The host's boot id: start times compare only within one host boot.
const std::string& BootId();

// A handle on one process (a pidfd): its descriptor polls readable once the process has ended,
// and signals reach that process even when its pid is reused meanwhile.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  explicit ProcessHandle(int pid);
  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  // SIGKILL; false without a handle.
  bool Kill() const;
  // True when it ended within timeoutMs (-1: no limit).
  bool WaitEnded(int timeoutMs) const;

 private:
  Fd fd_;
};
// SIGKILL by pid, for a process that has no handle.
bool KillProcess(int pid);

struct SpawnRequest {
  std::string program;            // host path
  std::vector<std::string> args;  // after argv[0] (the program)
  std::vector<std::string> env;   // the whole environment, "NAME=value"
  bool newSession = false;        // detached: its own session, input from /dev/null
  std::string output;             // detached: standard output and error appended here
  bool defaultSignals = false;    // the signals a shell would reset start at their defaults
};
// The pid, or -1 when it could not be started.
int Spawn(const SpawnRequest& request);
// Waits for a child and answers its exit code (128 + signal when killed; 0 when it is no child
// of this process, as a status that never came reads).
int WaitExit(int pid);
// This process's environment.
std::vector<std::string> Environment();

// Runs handler(status) when this process exits normally (after the exit handlers registered before).
void OnExit(void (*handler)(int status));
// Ends this process at once with code: no exit handlers, no flushing.
[[noreturn]] void ExitNow(int code);
// Host path of the running program.
std::string ExecutablePath();
// Folder of the shared library this code is in.
std::string LibraryFolder();

}  // namespace ce::host
