// Libraries loaded by name through the panel's library map: modules built into the layer
// ("coredll.dll", "Toolhelp.dll", "i2csdk.dll" …) and the system's own shared libraries.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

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

// How many LoadLibraryW references the library of that name holds now; 0 when it is not loaded.
int LoadedLibraryReferences(const std::wstring& name);

// A module built into the layer registers its entry points, either from a registration function
// that LoadLibraryW calls first (see src/library/builtin_modules.h) or at static initialisation;
// registering a name again adds to its entry points.
struct BuiltinExport {
  const char* name;
  FARPROC proc;
};
void RegisterBuiltinModule(const std::wstring& name, std::initializer_list<BuiltinExport> exports);

template <typename F>
FARPROC AsProc(F* f) {
  return reinterpret_cast<FARPROC>(f);
}

}  // namespace ce
