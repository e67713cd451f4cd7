#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "host/table.h"
#include "internal.h"

namespace ce {
namespace {

thread_local DWORD tLastError = 0;

struct HandleTable {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<detail::KernelObject>> objects;
  std::uintptr_t next = 0;   // next value of the reserved block
  std::uintptr_t limit = 0;  // end of the reserved block
};

// Handle values are 32-bit (records and the registry keep them as DWORDs) and unique across the
// panel's processes: each process reserves blocks of values from a counter under run/, so a handle
// value that reaches another process (for example through a shared section) never names one of
// that process's own objects there; it fails with 6. The blocks are counted in run/counters.
constexpr std::uint32_t kBlock = 1024;
constexpr std::uint32_t kFirst = 0x10000;
constexpr std::uint32_t kSpan = 0x3FFF0000u / 4;  // values stay below 0x40000000

std::uint32_t ReserveBlock() {
  static std::atomic<std::uint32_t> local{0};
  std::optional<std::uint64_t> n;
  try {
    if (Panel::HasCurrent()) n = host::PanelTable(detail::PathsOf(Panel::Current()).Counters()).TakeNumber(host::PanelPaths::kHandleBlocks, 0, 1);
  } catch (...) {
  }
  // Without a panel (or with run/ unwritable) the values are this process's own.
  if (!n) n = local++;
  return kFirst + ((static_cast<std::uint32_t>(*n) * kBlock) % kSpan) * 4;
}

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
  for (;;) {
    if (table.next >= table.limit) {
      table.next = ReserveBlock();
      table.limit = table.next + kBlock * 4;
    }
    auto key = table.next;
    table.next += 4;
    if (table.objects.emplace(key, object).second) return reinterpret_cast<HANDLE>(key);
  }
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
