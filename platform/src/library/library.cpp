// Libraries by name through the panel's library map: modules built into the layer, and host shared
// libraries loaded with dlopen.
#include "ce/library.h"

#include "panel/modules.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "host/library.h"
#include "host/process.h"
#include "internal.h"
#include "library/builtin_modules.h"

namespace ce {
namespace {

// Exports of one built-in module, keyed by the exact, case-sensitive UTF-8 name that
// GetProcAddressW looks up. Registering the same export name again replaces its procedure.
struct BuiltinModule {
  std::map<std::string, FARPROC> exports;
};

// One library behind a handle. LoadLibraryW sets exactly one of host and builtin. references
// counts LoadLibraryW calls not yet matched by FreeLibrary.
struct LoadedModule {
  std::wstring name;  // as the map spells it
  int references = 0;
  void* host = nullptr;  // dlopen handle; null for a module of the layer
  const BuiltinModule* builtin = nullptr;
};

// All library state, guarded by mutex. byName and loaded are changed together, so a folded name
// maps to a handle only while that handle is in loaded.
struct Libraries {
  std::mutex mutex;
  std::map<std::wstring, BuiltinModule> builtins;  // by folded name
  std::map<std::wstring, HMODULE> byName;          // folded name -> loaded module
  std::map<HMODULE, LoadedModule> loaded;
  // Handles are handed out from here in steps of 0x10000 (0x10000000, then 0x10010000, and so on).
  // next only grows, so a freed handle is never handed out again.
  std::uintptr_t next = 0x10000000;
};

Libraries& State() {
  static auto* state = new Libraries;  // lives until exit: registration may come from static initialisers
  return *state;
}

// A relative host path is taken beside the executable. With the executable at /opt/p/bin/app,
// "lib/x.so" becomes "/opt/p/bin/lib/x.so"; with no slash in the executable's path it becomes
// "./lib/x.so". Absolute and empty paths pass unchanged.
std::string ResolveHostPath(const std::string& host) {
  if (host.empty() || host[0] == '/') return host;
  std::string exe = host::ExecutablePath();
  auto slash = exe.rfind('/');
  return (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) + "/" + host;
}

std::wstring FileNamePart(std::wstring_view name) {
  auto cut = name.find_last_of(L"\\/");
  std::wstring file(cut == std::wstring_view::npos ? name : name.substr(cut + 1));
  if (!file.empty() && file.find(L'.') == std::wstring::npos) file += L".dll";
  return file;
}

// The current panel's configuration, or null when there is none or opening it throws. With null,
// LoadLibraryW finds no library and GetProcAddressW hides no exports.
std::shared_ptr<const PanelConfig> ConfigOrNull() {
  try {
    if (Panel::HasCurrent()) return Panel::Current().Config();
  } catch (const std::exception&) {
  }
  return nullptr;
}

// GetModuleHandleW(NULL): the image; no loaded module takes this value.
constexpr std::uintptr_t kImageModule = 0x00400000;

HMODULE LoadFail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

}  // namespace

// Exports merge into one entry under the case-folded module name, whatever order the registrations
// run in. An export with a null name is skipped.
void RegisterBuiltinModule(const std::wstring& name, std::initializer_list<BuiltinExport> exports) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto& module = state.builtins[detail::FoldCase(name)];
  for (const auto& e : exports)
    if (e.name) module.exports[e.name] = e.proc;
}

HMODULE LoadLibraryW(LPCWSTR name) {
  if (!name) return LoadFail(ERROR_INVALID_PARAMETER);
  const std::wstring file = FileNamePart(name);
  if (file.empty()) return LoadFail(ERROR_MOD_NOT_FOUND);
  // Registrations must be in place before the builtins map is consulted below.
  detail::EnsureBuiltinModules();
  auto config = ConfigOrNull();
  // Only libraries listed in panel.xml load, and an entry marked missing fails as if unlisted. The
  // entry's own spelling, not the caller's, becomes the module name.
  const LibraryConfig* entry = config ? config->FindLibrary(file) : nullptr;
  if (!entry || entry->missing) return LoadFail(ERROR_MOD_NOT_FOUND);
  const std::wstring folded = detail::FoldCase(entry->name);

  auto& state = State();
  std::lock_guard lock(state.mutex);
  // A library already loaded gains a reference and gets the same handle back. The missing check
  // above still runs first, so a library later marked missing cannot gain references.
  if (auto it = state.byName.find(folded); it != state.byName.end()) {
    ++state.loaded[it->second].references;
    return it->second;
  }
  LoadedModule module;
  module.name = entry->name;
  module.references = 1;
  // An entry without host must be a registered module of the layer; otherwise the library is
  // dlopened by its resolved path. Either failure returns before the maps are touched.
  if (entry->host.empty()) {
    auto builtin = state.builtins.find(folded);
    if (builtin == state.builtins.end()) return LoadFail(ERROR_MOD_NOT_FOUND);
    module.builtin = &builtin->second;
  } else {
    module.host = host::LoadLibrary(ResolveHostPath(entry->host));
    if (!module.host) return LoadFail(ERROR_MOD_NOT_FOUND);
  }
  auto handle = reinterpret_cast<HMODULE>(state.next);
  state.next += 0x10000;
  state.byName[folded] = handle;
  state.loaded[handle] = std::move(module);
  return handle;
}

FARPROC GetProcAddressW(HMODULE module, LPCWSTR procName) {
  // Names below 0x10000 would be ordinals, which no module of the panel exports by.
  if (!procName || reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {
    SetLastError(procName ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string proc = detail::ToUtf8(procName);
  auto& state = State();
  std::unique_lock lock(state.mutex);
  auto it = state.loaded.find(module);
  if (it == state.loaded.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const LoadedModule& loaded = it->second;
  // The name is copied because FreeLibrary may erase this entry once the lock is released below.
  const std::wstring name = loaded.name;
  FARPROC found = nullptr;
  if (loaded.builtin) {
    auto e = loaded.builtin->exports.find(proc);
    if (e != loaded.builtin->exports.end()) found = e->second;
  } else {
    found = reinterpret_cast<FARPROC>(host::FindSymbol(loaded.host, proc));
  }
  // The configuration is read with the lock released, since ConfigOrNull may open the panel from
  // PANEL_ROOT. A MissingExport listed for this library hides that export even when the module has
  // it.
  lock.unlock();
  if (auto config = ConfigOrNull())
    if (const auto* entry = config->FindLibrary(name))
      for (const auto& missing : entry->missingExports)
        if (missing == proc) found = nullptr;
  if (!found) SetLastError(ERROR_PROC_NOT_FOUND);
  return found;
}

BOOL FreeLibrary(HMODULE module) {
  void* library = nullptr;
  {
    auto& state = State();
    std::lock_guard lock(state.mutex);
    auto it = state.loaded.find(module);
    if (it == state.loaded.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Only the last reference unloads: the entry leaves both maps, then the host library is
    // unloaded.
    if (--it->second.references > 0) return TRUE;
    library = it->second.host;
    state.byName.erase(detail::FoldCase(it->second.name));
    state.loaded.erase(it);
  }
  // Outside the lock: the library's destructors may call back into the layer.
  if (library) host::UnloadLibrary(library);
  return TRUE;
}

// Finds only libraries loaded through LoadLibraryW and adds no reference. A null name gives the
// image value.
HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return reinterpret_cast<HMODULE>(kImageModule);
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.byName.find(detail::FoldCase(FileNamePart(name)));
  if (it == state.byName.end()) return LoadFail(ERROR_MOD_NOT_FOUND);
  return it->second;
}

// Gives 0 both for a library never loaded and for one freed down to no references.
int LoadedLibraryReferences(const std::wstring& name) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.byName.find(detail::FoldCase(FileNamePart(name)));
  return it == state.byName.end() ? 0 : state.loaded[it->second].references;
}

// The module argument is ignored: every handle reports the program image. That is PANEL_IMAGE when
// set, otherwise the executable's file name under \Windows\.
DWORD GetModuleFileNameW(HMODULE, LPWSTR fileName, DWORD size) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring image;
  if (std::string env = host::EnvironmentValue("PANEL_IMAGE"); !env.empty()) {
    image = detail::FromUtf8(env);
  } else {
    std::string exe = host::ExecutablePath();
    image = L"\\Windows\\" + detail::FromUtf8(exe.substr(exe.rfind('/') + 1));
  }
  if (size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // With image "\Windows\app" (12 characters): size 13 copies everything and returns 12. Size 12
  // or 5 truncates; size 5 copies "\Win" plus the terminator, returns 5 and sets
  // ERROR_INSUFFICIENT_BUFFER.
  if (image.size() < size) {
    image.copy(fileName, image.size());
    fileName[image.size()] = 0;
    return static_cast<DWORD>(image.size());
  }
  image.copy(fileName, size - 1);
  fileName[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

}  // namespace ce
