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

// Registry writes of this process from BeginRegistryWrites to the matching EndRegistryWrites are one
// transaction of the store, committed at the end (or at a RegFlushKey on the way, which then goes
// on with a new one): an import of many values commits once. Other processes see the writes when
// they are committed; as on a device, they last once RegFlushKey succeeded. Pairs nest.
// EndRegistryWrites: 0, or 1016 when the writes could not be committed (they are lost).
void BeginRegistryWrites();
LONG EndRegistryWrites();

}  // namespace ce::ext
