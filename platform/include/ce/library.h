// Libraries loaded by name through the panel's library map: modules built into the layer
// ("coredll.dll", "Toolhelp.dll", "i2csdk.dll" …) and the system's own shared libraries.
#pragma once

#include "ce/types.h"

namespace ce {

// The name's file part (a folder before it is ignored; ".dll" is added to a name without extension)
// is looked up in the library map without case. Not in the map, marked missing, a module of the
// layer that nothing registered, or a host library that cannot be loaded: NULL and 126. A host path
// in the map that is relative counts from the folder of the running host program. Loading a name
// again answers the same module; it is unloaded at its last FreeLibrary.
HMODULE LoadLibraryW(LPCWSTR name);
// An entry point the module lacks, or that the map marks missing: NULL and 127. An unknown module: 6.
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
BOOL FreeLibrary(HMODULE module);
// The panel path of this process's image ("\MMCMemory\Vestrum\Vestrum.exe", from PANEL_IMAGE; when
// that is unset, "\Windows\" + the host program's file name); module is ignored. A buffer too small
// gets the truncated text with its terminating NUL, the answer is size and the error 122.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// The module LoadLibraryW answers for that name while it holds references (so a library's
// process-detach code can tell an unload by FreeLibrary, which drops it first, from the process's
// exit); NULL and 126 once its last reference is gone or when it was never loaded. A NULL name
// answers the process's own image (a module value GetModuleFileNameW takes).
HMODULE GetModuleHandleW(LPCWSTR name);

}  // namespace ce
