// Host shared libraries.
#pragma once

#include <string>

namespace ce::host {

// nullptr when it cannot be loaded. Symbols stay local to it.
void* LoadLibrary(const std::string& path);
void* FindSymbol(void* library, const std::string& name);
void UnloadLibrary(void* library);

}  // namespace ce::host
