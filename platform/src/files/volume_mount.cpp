#include "files/volume_mount.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include "host/fs.h"
#include "host/memory.h"
#include "host/paths.h"
#include "internal.h"

namespace ce::detail {
namespace {

// dev/mounts: fixed slots, filled in order and never freed (a panel has a handful of volumes).
constexpr std::size_t kSlots = 64;
constexpr std::size_t kNameBytes = 112;
struct Slot {
  std::uint64_t generation;
  std::uint32_t used;  // set once the name is in place
  std::uint32_t reserved;
  char name[kNameBytes];  // the folded volume name, NUL-terminated
};
static_assert(sizeof(Slot) == 128);
constexpr std::size_t kTableBytes = kSlots * sizeof(Slot);

std::mutex& ProcessLock() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

// The table of the panel in root, mapped once per process.
std::shared_ptr<host::Mapping> Table(const std::string& root) {
  static auto* tables = new std::map<std::string, std::shared_ptr<host::Mapping>>;
  std::lock_guard lock(ProcessLock());
  auto& table = (*tables)[root];
  if (table) return table;
  // A lock file of its own: a lock on the mapped file would live on in the mapping.
  const host::PanelPaths paths(root);
  host::FileLock tableLock(paths.VolumeMountsLock());
  if (!tableLock.ok()) return nullptr;
  host::Fd file = host::OpenFile(paths.VolumeMounts(), host::kWrite | host::kCreate);
  if (!file.ok()) return nullptr;
  auto size = host::FileSize(file.get());
  if (!size || (*size < kTableBytes && !host::Resize(file.get(), kTableBytes))) return nullptr;
  auto mapping = std::make_shared<host::Mapping>(host::Mapping::OfFile(file.get(), kTableBytes));
  if (!mapping->ok()) return nullptr;
  table = std::move(mapping);
  return table;
}

Slot* Find(host::Mapping& table, const std::string& name) {
  auto* slots = static_cast<Slot*>(table.data());
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& s = slots[i];
    if (!std::atomic_ref(s.used).load(std::memory_order_acquire)) return nullptr;
    if (::strncmp(s.name, name.c_str(), kNameBytes) == 0) return &s;
  }
  return nullptr;
}

// The volume's slot, added under the table's lock when it has none yet; null when the name does
// not fit or the table is full (the volume then goes unwatched).
Slot* SlotOf(const std::string& root, host::Mapping& table, std::wstring_view volume) {
  const std::string name = ToUtf8(FoldCase(volume));
  if (name.empty() || name.size() >= kNameBytes) return nullptr;
  if (Slot* s = Find(table, name)) return s;
  std::lock_guard lock(ProcessLock());
  host::FileLock tableLock(host::PanelPaths(root).VolumeMountsLock());
  if (!tableLock.ok()) return nullptr;
  auto* slots = static_cast<Slot*>(table.data());
  for (std::size_t i = 0; i < kSlots; ++i) {
    Slot& s = slots[i];
    if (std::atomic_ref(s.used).load(std::memory_order_acquire)) {
      if (::strncmp(s.name, name.c_str(), kNameBytes) == 0) return &s;
      continue;
    }
    std::memcpy(s.name, name.c_str(), name.size() + 1);
    std::atomic_ref(s.used).store(1, std::memory_order_release);
    return &s;
  }
  return nullptr;
}

}  // namespace

VolumeMount VolumeMount::Of(const std::string& panelRoot, std::wstring_view volume) {
  VolumeMount mount;
  auto table = Table(panelRoot);
  if (!table) return mount;
  Slot* slot = SlotOf(panelRoot, *table, volume);
  if (!slot) return mount;
  mount.table_ = std::move(table);
  mount.generation_ = &slot->generation;
  mount.seen_ = std::atomic_ref(slot->generation).load(std::memory_order_acquire);
  return mount;
}

void VolumeMount::End(const std::string& panelRoot, std::wstring_view volume) {
  auto table = Table(panelRoot);
  if (!table) return;
  if (Slot* slot = SlotOf(panelRoot, *table, volume))
    std::atomic_ref(slot->generation).fetch_add(1, std::memory_order_acq_rel);
}

bool VolumeMount::Current() const {
  return !generation_ || std::atomic_ref(*generation_).load(std::memory_order_acquire) == seen_;
}

}  // namespace ce::detail
