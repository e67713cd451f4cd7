// What the boot takes from the operating-system images in the NAND (panel/os_image.h).
#pragma once

#include <optional>

#include "panel/os_image.h"
#include "internal.h"

namespace ce::detail {

// Checks both images before anything starts (staging files of an older emulation go); PanelError
// naming the damaged one. The kernel's
// identity when the NAND holds a kernel image.
std::optional<OsImageIdentity> CheckBootImages(const Panel& panel);
// The persisted registry store is missing: opening it rebuilds it from rom/.
bool RegistryStoreMissing();

}  // namespace ce::detail
