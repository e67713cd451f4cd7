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
// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();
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
  // The polite ending: SIGTERM carrying why (the receiver reads it beside the signal).
  bool Terminate(int why) const;
  // True when it ended within timeoutMs (-1: no limit).
  bool WaitEnded(int timeoutMs) const;

 private:
  Fd fd_;
};
// SIGKILL and the polite ending by pid, for a process that has no handle.
bool KillProcess(int pid);
// Stops this process (SIGSTOP) until another continues it (SIGCONT).
void StopSelf();
bool TerminateProcess(int pid, int why);
// Ends this process politely (SIGTERM) when its parent dies; at once when parent (a pid) is no
// longer its parent.
void EndWithParent(int parent);
// Watches for the signals that end a process (SIGTERM, SIGHUP): onEnding then runs on a thread of
// its own with the signal and the value its sender put with it (0 when none); the handler only
// passes them on. False when it cannot watch.
bool WatchEndingSignals(void (*onEnding)(int sig, int why));
// While it lives, SIGTERM and SIGHUP to this process reach the child given to Forward (as the
// polite ending, without a value), as a foreground runner passes them on.
class StopForwarding {
 public:
  StopForwarding();
  ~StopForwarding();
  StopForwarding(const StopForwarding&) = delete;
  StopForwarding& operator=(const StopForwarding&) = delete;
  void Forward(int pid);
  // The signal that came (0: none), forwarded or not.
  int StoppedBy() const;
};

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
struct ExitStatus {
  int code = 0;    // as WaitExit answers it
  int signal = 0;  // the signal that killed it; 0 when it exited
};
ExitStatus WaitExitStatus(int pid);
// This process's environment.
std::vector<std::string> Environment();
// A variable's value; empty when it is not set.
std::string EnvironmentValue(const char* name);
// A variable's value, taken out of the environment (so that children do not inherit it).
std::optional<std::string> TakeEnvironment(const char* name);
// Runs handler(status) when this process exits normally (after the exit handlers registered before).
void OnExit(void (*handler)(int status));
// Ends this process at once with code: no exit handlers, no flushing.
[[noreturn]] void ExitNow(int code);
// Host path of the running program.
std::string ExecutablePath();
// Folder of the shared library this code is in.
std::string LibraryFolder();

}  // namespace ce::host
