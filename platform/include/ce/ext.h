// Extensions: calls of this layer that no CE device has. A panel program that must live with the
// emulation (a library a test loads into panels one after another) includes this header, so every
// such use stands out.
#pragma once

#include "ce/types.h"

namespace ce::ext {

// Which panel this process works on now: a number that stays the same on a device and changes
// when a test or tool makes another panel the current one, so a library that keeps objects per
// panel (a named mutex, a shared section) knows to make them anew. 0 when there is no panel.
DWORD PanelInstance();

}  // namespace ce::ext
