/*
 * Holds the device opener and the write guard that the device layer installs, in one process-wide
 * record behind a mutex. Each setter stores a shared copy of the new function and returns the old
 * one. Each caller copies the shared pointer under the lock and calls through it after releasing
 * the lock, so a hook replaced meanwhile is not destroyed mid-call.
 */
#include "files/stream.h"

#include <mutex>

namespace ce::detail {
namespace {

struct Hooks {
  std::mutex mutex;
  std::shared_ptr<const DeviceOpener> opener;
  std::shared_ptr<const WriteGuard> guard;
};

Hooks& TheHooks() {
  // Never freed, so the hooks stay reachable during static destruction.
  static auto* hooks = new Hooks;
  return *hooks;
}

}  // namespace

bool IsDeviceName(std::wstring_view name) {
  // "BKL1:", "DSK2:", "I2C1:": a name without folders that ends in a colon (no file name has one).
  if (name.size() >= 2 && name.back() == L':' && name.find_first_of(L"\\/") == std::wstring_view::npos) return true;
  // "\<volume>\Vol:": the volume's block device.
  if (name.size() < 7 || (name[0] != L'\\' && name[0] != L'/')) return false;
  std::wstring_view rest = name.substr(1);
  auto cut = rest.find_first_of(L"\\/");
  // A cut at 0 means an empty volume name, as in "\\Vol:".
  if (cut == std::wstring_view::npos || cut == 0) return false;
  // Only one folder level counts: for "\A\B\Vol:" the rest after "A" is "B\Vol:", which does not
  // match.
  return EqualsNoCase(rest.substr(cut + 1), L"Vol:");
}

DeviceOpener SetDeviceOpener(DeviceOpener opener) {
  auto& h = TheHooks();
  std::lock_guard lock(h.mutex);
  auto previous = h.opener;
  // An empty function clears the hook.
  h.opener = opener ? std::make_shared<const DeviceOpener>(std::move(opener)) : nullptr;
  return previous ? *previous : DeviceOpener();
}

std::shared_ptr<StreamObject> OpenDevice(const std::wstring& name, DWORD access, DWORD shareMode,
                                         DWORD creationDisposition, DWORD flags, DWORD* error) {
  std::shared_ptr<const DeviceOpener> opener;
  {
    auto& h = TheHooks();
    std::lock_guard lock(h.mutex);
    opener = h.opener;
  }
  if (!opener) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  auto device = (*opener)(name, access, shareMode, creationDisposition, flags, error);
  // An opener that fails without setting an error still yields 2.
  if (!device && *error == ERROR_SUCCESS) *error = ERROR_FILE_NOT_FOUND;
  return device;
}

WriteGuard SetWriteGuard(WriteGuard guard) {
  auto& h = TheHooks();
  std::lock_guard lock(h.mutex);
  auto previous = h.guard;
  h.guard = guard ? std::make_shared<const WriteGuard>(std::move(guard)) : nullptr;
  return previous ? *previous : WriteGuard();
}

DWORD CheckWriteGuard(const std::wstring& normalisedCePath) {
  std::shared_ptr<const WriteGuard> guard;
  {
    auto& h = TheHooks();
    std::lock_guard lock(h.mutex);
    guard = h.guard;
  }
  // Without a guard every change is allowed.
  return guard ? (*guard)(normalisedCePath) : ERROR_SUCCESS;
}

}  // namespace ce::detail
