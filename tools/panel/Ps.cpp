// panel ps DIR: the panel processes that run now.
#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {

int Ps(const Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: panel ps DIR");
  UsePanel(args[0]);
  std::printf("%8s %8s  %s\n", "PID", "PARENT", "IMAGE  COMMAND LINE");
  for (const auto& p : ce::ListPanelProcesses())
    std::printf("%8u %8u  %s  %s\n", p.pid, p.parentPid, Narrow(p.image).c_str(), Narrow(p.commandLine).c_str());
  return 0;
}

}  // namespace panel
