// The outside programs that the application components stop and start. A program is named by its
// file name, compared whole and without regard to case as panel file names are, so that one name
// never stands for another program that merely contains it. This process and the manager's own
// programs are never ended by name, but for the resident helper, which the manager's own component
// stops before it replaces the helper's files.
#pragma once

#include <string>
#include <optional>
#include <vector>

#include "ce/handle.h"

namespace repository::applications {

bool IsProgramRunning(const std::wstring& exeName);
// Starts a panel program without a command line; false (and a log record) when it cannot start.
bool StartProgram(const std::wstring& path);
// The same, holding the started process: null when it cannot start.
ce::UniqueHandle LaunchProgram(const std::wstring& path);
// Vestrum, the resident helper and their older names.
bool IsManagerProgram(const std::wstring& exeName);
// The resident helper's program names: the current one and that of the older install layout.
const std::vector<std::wstring>& ResidentHelperNames();

// The running process of a name that may be ended, held by a handle so that its end is awaited
// itself: a program is gone only when its process has ended and released its image, not merely
// when the process table no longer lists it.
class RunningProgram {
 public:
  struct ResidentHelper {};

  // An outside program.
  explicit RunningProgram(std::wstring exeName);
  // The resident helper under any of its names.
  explicit RunningProgram(ResidentHelper);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // A process of the name was running when this was made.
  bool Found() const { return found_; }
  // Ends the process of the name (the one held, else the first that runs now); does not wait.
  void Terminate();
  // Polls until no process of the name runs: at most `rounds` waits of intervalMs each on the
  // panel clock, each ending as soon as the program ends. True when it has gone.
  bool WaitEnded(int rounds, ce::DWORD intervalMs);
  // Polls until the process held has a top-level window, through which a program that asks
  // windows to close can reach it: at most `rounds` waits of intervalMs on the panel clock. False
  // when none came or the process ended.
  bool WaitForWindow(int rounds, ce::DWORD intervalMs);

 private:
  bool Hold();
  std::optional<ce::DWORD> FindEndable(std::wstring* exeFile = nullptr) const;

  std::vector<std::wstring> names_;
  // The name the process was found under, for the log.
  std::wstring foundName_;
  ce::UniqueHandle process_;
  ce::DWORD processId_ = 0;
  bool found_ = false;
};

}  // namespace repository::applications
