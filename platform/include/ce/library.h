// Libraries loaded by name through the panel's library map: modules built into the layer
// ("coredll.dll", "Toolhelp.dll", "i2csdk.dll" …) and the system's own shared libraries.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "ce/types.h"

namespace ce {

HMODULE LoadLibraryW(LPCWSTR name);
FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName);
BOOL FreeLibrary(HMODULE module);
// The panel path of this process's image ("\MMCMemory\Vestrum\Vestrum.exe"); module is ignored.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// A module built into the layer registers its entry points once, at static initialisation.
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
