// Registration functions of the modules built into the layer. Each is defined by the module's own
// source (anywhere in ce_platform) and calls RegisterBuiltinModule; LoadLibraryW calls every one
// that is defined, once, before its first lookup. Declared weak, so a module not written yet is
// simply absent, and no registration hangs on the order of static initialisation.
#pragma once

namespace ce::detail {

[[gnu::weak]] void RegisterCoredllModule();   // "coredll.dll": storage-manager functions
[[gnu::weak]] void RegisterToolhelpModule();  // "Toolhelp.dll"
[[gnu::weak]] void RegisterI2cSdkModule();    // "i2csdk.dll"

// Calls the registration functions above that exist; safe to call often.
void EnsureBuiltinModules();

}  // namespace ce::detail
