// The process table as the panel tool and tests drive it (control face); panel programs see it
// through tool-help snapshots (ce/process.h).
#pragma once

#include <string>
#include <vector>

#include "ce/types.h"

namespace ce {

struct PanelProcessInfo {
  DWORD pid = 0;
  DWORD parentPid = 0;
  std::wstring image;        // panel path of the image
  std::wstring commandLine;
};
// The panel processes that run now, in start order.
std::vector<PanelProcessInfo> ListPanelProcesses();
// Why the panel ends its processes; a program ended so learns it from the polite signal, and a
// foreground runner reports it.
enum class PanelEnding { Shutdown, Reboot };
// Ends every panel process (other than the calling one) politely: SIGTERM first, so that a program
// can put its terminal back, and SIGKILL for those still running after a grace period. Returns how
// many were ended.
int EndAllPanelProcesses(PanelEnding why = PanelEnding::Shutdown);
// Runs a panel program in the foreground (attached to this terminal) and returns its exit code.
// SIGTERM or SIGHUP to the caller is passed on to the program, and the program is ended when the
// caller dies. When ending is given it receives one line saying why the program ended: "panel
// rebooted", "ended by shutdown", "exit code N", "killed by signal N", "stopped by signal N".
// Throws PanelError with a one-line reason when it cannot be started.
int RunPanelProgram(const std::wstring& image, const std::wstring& commandLine, std::string* ending = nullptr);

}  // namespace ce
