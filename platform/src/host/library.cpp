/*
 * Wraps dlopen, dlsym and dlclose. RTLD_NOW binds every symbol at load time, so a missing symbol
 * makes the load fail.
 */
#include "host/library.h"

#include <dlfcn.h>

namespace ce::host {

void* LoadLibrary(const std::string& path) { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* FindSymbol(void* library, const std::string& name) { return ::dlsym(library, name.c_str()); }
void UnloadLibrary(void* library) { ::dlclose(library); }

}  // namespace ce::host
