// Modules built into the layer, and which libraries a process holds (control face).
#pragma once

#include <initializer_list>
#include <string>

#include "ce/types.h"

namespace ce {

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
