#include <map>
#include <mutex>

#include "internal.h"

namespace ce {
namespace {

thread_local DWORD tLastError = 0;

struct HandleTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<detail::KernelObject>> objects;
  std::uintptr_t next = 0x100;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // lives until exit: handles may be closed from atexit code
  return *table;
}

}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD error) { tLastError = error; }

BOOL CloseHandle(HANDLE handle) {
  if (!detail::RemoveHandle(handle)) return FALSE;
  return TRUE;
}

namespace detail {

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  auto key = table.next;
  table.next += 4;
  table.objects.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == table.objects.end()) return nullptr;
  return it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> object;  // released outside the lock: destructors may take handles
  {
    auto& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    object = std::move(it->second);
    table.objects.erase(it);
  }
  return true;
}

}  // namespace detail
}  // namespace ce
