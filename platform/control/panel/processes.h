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
// Ends every panel process (other than the calling one); returns how many were ended.
int EndAllPanelProcesses();
// Runs a panel program in the foreground (attached to this terminal) and returns its exit code.
// Throws PanelError with a one-line reason when it cannot be started.
int RunPanelProgram(const std::wstring& image, const std::wstring& commandLine);

}  // namespace ce
