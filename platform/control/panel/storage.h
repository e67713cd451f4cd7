// Media and counters of the emulated panel's storage (control face: `panel attach`, `panel emmc`,
// tests). Panel programs see the result through the storage manager and device notifications.
#pragma once

#include <string>

#include "ce/types.h"

namespace ce {

// Attaches an external volume of panel.xml to a host folder (or detaches it), records it in
// panel.xml and notifies every panel process that asked. Raise PanelError naming what is wrong.
void AttachVolume(const std::wstring& volume, const std::string& hostDir);
void DetachVolume(const std::wstring& volume);

// The eMMC controller's write counter behind "SHC1:"; 32-bit, wraps.
DWORD EmmcWriteCounter();
DWORD AddEmmcWrites(DWORD count);

}  // namespace ce
