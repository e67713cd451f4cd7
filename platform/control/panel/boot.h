// Boot of the emulated panel and reboots taken as requests (control face). The device side of a
// reset is SetSystemPowerState (ce/power.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ce {

// Tests take a reboot as a recorded request: while a handler is set, a reset calls it instead.
void SetRebootHandler(std::function<void()> handler);

struct BootReport {
  std::vector<std::wstring> started;  // the launch commands started, in order
  std::vector<std::wstring> skipped;  // with the reason
  bool joined = false;                // another boot did it: this one started nothing
};
// Ends every panel process and boots the panel in this process. The log goes to run/boot.log.
// Boots of one panel take turns. A boot asked for while another is under way waits for it and
// boots no second time (joined); it fails as that one failed. A reboot requested when
// BootsBegun() was N boots only when no boot began since.
BootReport BootPanel(std::optional<std::uint64_t> rebootRequestedAt = std::nullopt);
// How many boots of the current panel have begun.
std::uint64_t BootsBegun();

// The boot lock, held by something outside the panel's programs that changes what the next boot
// reads (the service write of the NAND): no boot begins while it is held. PanelError when a boot is
// under way.
class BootLockHold {
 public:
  BootLockHold();
  ~BootLockHold();
  BootLockHold(const BootLockHold&) = delete;
  BootLockHold& operator=(const BootLockHold&) = delete;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// A boot of the panel in use is under way (in any process).
bool PanelBooting();
// Waits until no boot is under way, at most ms; false when one still is.
bool WaitForPanelBoot(unsigned ms);

}  // namespace ce
