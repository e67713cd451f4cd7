// Power and boot of the panel. A reset is an emulated reboot: every panel process ends, then the
// panel boots (run/ emptied, volatile registry keys dropped, a missing registry store rebuilt from
// rom/, the HKLM "init" LaunchNN programs started in ascending order).
#pragma once

#include "ce/types.h"

namespace ce {

constexpr DWORD POWER_STATE_ON = 0x00010000;
constexpr DWORD POWER_STATE_OFF = 0x00020000;
constexpr DWORD POWER_STATE_SUSPEND = 0x00200000;
constexpr DWORD POWER_STATE_RESET = 0x00800000;

// With POWER_STATE_RESET the panel reboots: a detached boot host ends every panel process (the
// caller too, when it is one) and boots the panel. Other states change nothing here.
DWORD SetSystemPowerState(LPCWSTR stateName, DWORD state, DWORD options);

}  // namespace ce
