// Boot of the emulated panel and reboots taken as requests (control face). The device side of a
// reset is SetSystemPowerState (ce/power.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ce {

// Tests take a reboot as a recorded request: while a handler is set, a reset calls it instead.
void SetRebootHandler(std::function<void()> handler);

struct BootReport {
  std::vector<std::wstring> started;  // the launch commands started, in order
  std::vector<std::wstring> skipped;  // with the reason
};
// Ends every panel process and boots the panel in this process. The log goes to run/boot.log.
BootReport BootPanel();

// A boot of the panel in use is under way (in any process).
bool PanelBooting();
// Waits until no boot is under way, at most ms; false when one still is.
bool WaitForPanelBoot(unsigned ms);

}  // namespace ce
