// panel boot DIR, panel shutdown DIR
#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {

int Boot(const Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: panel boot DIR");
  UsePanel(args[0]);
  auto report = ce::BootPanel();
  // When a boot was already under way, that boot finished the job and no started or skipped counts
  // are printed.
  if (report.joined) {
    std::printf("panel booted by the boot that was under way (run/boot.log)\n");
    return 0;
  }
  std::printf("panel booted: %zu programs started, %zu skipped (run/boot.log)\n", report.started.size(),
              report.skipped.size());
  return 0;
}

int Shutdown(const Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: panel shutdown DIR");
  UsePanel(args[0]);
  // The number printed is the count the call reports as ended.
  int ended = ce::EndAllPanelProcesses();
  std::printf("%d panel processes ended\n", ended);
  return 0;
}

}  // namespace panel
