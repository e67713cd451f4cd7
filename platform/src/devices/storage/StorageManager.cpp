// The storage manager's functions over the stores of Stores.h.
#include <algorithm>
#include <mutex>

#include "ce/file.h"
#include "ce/storage.h"
#include "devices/DeviceNamespace.h"
#include "devices/storage/ConfigWatch.h"
#include "devices/storage/NandImages.h"
#include "devices/storage/Stores.h"

namespace ce {

// Reads a fixed-size UTF-16 field. It stops at the first zero unit or after capacity units, so a
// field filled to the end without a zero still reads. Each unit is split into little-endian bytes
// for FromUtf16Le.
std::wstring RecordText(const char16_t* field, std::size_t capacity) {
  std::string bytes;
  for (std::size_t i = 0; i < capacity && field[i]; ++i) {
    bytes += static_cast<char>(field[i] & 0xFF);
    bytes += static_cast<char>(field[i] >> 8);
  }
  return detail::FromUtf16Le(bytes);
}

// Writes text into a field of capacity units and zeroes every unit after it, always leaving at
// least one zero unit. A capacity of zero writes nothing.
void SetRecordText(char16_t* field, std::size_t capacity, std::wstring_view text) {
  if (capacity == 0) return;
  std::string bytes = detail::ToUtf16Le(text);
  // For example, capacity 4 and a text of 5 units keep 3 units, and index 3 receives the zero.
  std::size_t units = std::min(bytes.size() / 2, capacity - 1);
  // Never cut a surrogate pair in half.
  if (units > 0 && units < bytes.size() / 2) {
    auto last = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * units - 2]) |
                                      (static_cast<unsigned char>(bytes[2 * units - 1]) << 8));
    if (last >= 0xD800 && last <= 0xDBFF) --units;
  }
  for (std::size_t i = 0; i < units; ++i)
    field[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  for (std::size_t i = units; i < capacity; ++i) field[i] = 0;
}

}  // namespace ce

namespace ce::detail::storage {
namespace {

// An open store: the NAND disk store answers the image requests as well.
class StoreInstance : public DeviceInstance {
 public:
  // Only a NAND store gets a NandImageSession, which shares this instance's panel pointer.
  StoreInstance(std::shared_ptr<Panel> panel, std::wstring device, bool nand)
      : panel_(std::move(panel)), device_(std::move(device)) {
    if (nand) nand_ = std::make_unique<NandImageSession>(panel_);
  }
  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) override {
    // Stores other than the NAND disk answer through the base class, without taking the mutex.
    if (!nand_) return DeviceInstance::IoControl(code, in, inSize, out, outSize, done);
    std::lock_guard lock(mutex_);  // an image being written is one sequence per handle
    return nand_->IoControl(code, in, inSize, out, outSize, done);
  }
  Panel& panel() const { return *panel_; }
  const std::shared_ptr<Panel>& panelShared() const { return panel_; }
  const std::wstring& device() const { return device_; }

 private:
  std::shared_ptr<Panel> panel_;
  std::wstring device_;
  // Serialises the image requests on this instance, so the write, end and read requests of
  // concurrent callers never interleave on one session.
  std::mutex mutex_;
  std::unique_ptr<NandImageSession> nand_;
};

// Names a partition by panel, store device and partition name rather than by pointer, so each call
// looks it up again in the current configuration. RenamePartition keeps name in step after a
// rename.
class PartitionHandle : public KernelObject {
 public:
  PartitionHandle(std::shared_ptr<Panel> panel, std::wstring device, std::wstring name)
      : panel(std::move(panel)), device(std::move(device)), name(std::move(name)) {}
  const char* Kind() const override { return "partition"; }
  std::shared_ptr<Panel> panel;
  std::wstring device;
  std::wstring name;
};

// A snapshot taken by FindFirstStore. next is the index of the record FindNextStore returns, and
// later changes to the stores do not show.
class StoreSearch : public KernelObject {
 public:
  const char* Kind() const override { return "store search"; }
  std::vector<STOREINFO> found;
  std::size_t next = 0;
};

// The same snapshot scheme, used by FindFirstPartition and FindNextPartition.
class PartitionSearch : public KernelObject {
 public:
  const char* Kind() const override { return "partition search"; }
  std::vector<PARTINFO> found;
  std::size_t next = 0;
};

// The store of the "\NANDFlash" volume is the NAND disk.
bool IsNandStore(const Store& store) {
  // The volume name is compared without regard to case.
  for (const auto& v : store.volumes)
    if (EqualsNoCase(v, L"NANDFlash")) return true;
  return false;
}

// Runs during static initialisation and registers the store family with the device namespace. The
// first function maps a name to a store's device, and the second opens that store.
const bool kStorageManagerRegistered = [] {
  RegisterDeviceFamily(
      [](std::wstring_view name) -> std::optional<std::wstring> {
        // Without a current panel, or when refreshing or searching throws PanelError, the name is
        // not claimed.
        if (!Panel::HasCurrent()) return std::nullopt;
        try {
          auto& panel = Panel::Current();
          RefreshPanelConfig(panel);
          if (auto store = FindStore(panel, name)) return store->device;
        } catch (const PanelError&) {
        }
        return std::nullopt;
      },
      [](const DeviceOpenRequest& request, DWORD& error) -> std::shared_ptr<DeviceInstance> {
        auto panel = Panel::CurrentShared();
        auto store = FindStore(*panel, request.name);
        // An unknown name gives ERROR_FILE_NOT_FOUND. A known store that is not present gives
        // ERROR_NOT_READY.
        if (!store) {
          error = ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
        if (!store->present) {
          error = ERROR_NOT_READY;
          return nullptr;
        }
        return std::make_shared<StoreInstance>(panel, store->device, IsNandStore(*store));
      });
  return true;
}();

// Sets the last error and returns the FALSE that BOOL callers pass on.
bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

// The same helper for functions that return a handle.
HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// The injected fault of a storage-manager function, named like it.
std::optional<DWORD> Fault(const char* function) { return TakeFault(function); }

// keep receives the shared handle, so the instance pointer stays valid while the caller uses it.
// Null comes back for an unknown handle and for a device handle whose instance is not a
// StoreInstance.
StoreInstance* StoreOf(HANDLE handle, std::shared_ptr<DeviceHandle>& keep) {
  keep = LookupHandleAs<DeviceHandle>(handle);
  if (!keep) return nullptr;
  return dynamic_cast<StoreInstance*>(&keep->Instance());
}

// The store behind a store handle, as it is now; sets the last error when there is none.
std::optional<Store> CurrentStore(StoreInstance* instance) {
  // A null instance comes from a bad handle and gives ERROR_INVALID_HANDLE.
  if (!instance) {
    SetLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  // Refreshes first so the lookup sees configuration changes made by other processes.
  RefreshPanelConfig(instance->panel());
  auto store = FindStore(instance->panel(), instance->device());
  // A store that was removed, or is no longer present, since the handle was opened gives
  // ERROR_NOT_READY.
  if (!store || !store->present) {
    SetLastError(ERROR_NOT_READY);
    return std::nullopt;
  }
  return store;
}

// Returns 0 for a usable name, otherwise the error to report.
DWORD CheckPartitionName(LPCWSTR name) {
  if (!name) return ERROR_INVALID_PARAMETER;
  std::wstring_view n(name);
  // The name must leave room for its terminator in a PARTITIONNAMESIZE field, so it can have at
  // most PARTITIONNAMESIZE - 1 characters.
  if (n.empty() || n.size() >= PARTITIONNAMESIZE) return ERROR_INVALID_NAME;
  for (wchar_t c : n)
    if (c < 0x20 || c == L'\\' || c == L'/' || c == 0x7F) return ERROR_INVALID_NAME;
  return 0;
}

// Turns the 0-or-error result of ChangeStore into a BOOL, with the last error set on failure.
BOOL ChangeResult(DWORD error) {
  if (error) return Fail(error);
  return TRUE;
}

// Runs change on the partition behind a partition handle.
BOOL ChangePartition(HANDLE handle, const std::function<DWORD(Store&, Partition&, std::vector<std::wstring>&)>& change) {
  // Only partition handles pass. Store handles and search handles give ERROR_INVALID_HANDLE.
  auto partition = LookupHandleAs<PartitionHandle>(handle);
  if (!partition) return Fail(ERROR_INVALID_HANDLE);
  RefreshPanelConfig(*partition->panel);
  return ChangeResult(ChangeStore(*partition->panel, partition->device,
                                  [&](Store& store, std::vector<std::wstring>& wipe) -> DWORD {
                                    // The partition is found inside the change, on the store that
                                    // ChangeStore passes in, so a partition deleted in the
                                    // meantime gives ERROR_FILE_NOT_FOUND.
                                    Partition* p = store.FindPartition(partition->name);
                                    if (!p) return ERROR_FILE_NOT_FOUND;
                                    return change(store, *p, wipe);
                                  }));
}

}  // namespace
}  // namespace ce::detail::storage

namespace ce {

using namespace detail::storage;
using detail::DeviceHandle;
using detail::LookupHandleAs;

HANDLE OpenStore(LPCWSTR deviceName) {
  // The injected fault is taken before any argument check, so it wins even over a null name.
  if (auto fault = Fault("OpenStore")) return FailHandle(*fault);
  if (!deviceName) return FailHandle(ERROR_INVALID_PARAMETER);
  std::optional<Store> store;
  try {
    auto& panel = Panel::Current();
    detail::RefreshPanelConfig(panel);
    store = FindStore(panel, deviceName);
  } catch (const PanelError&) {
    return FailHandle(ERROR_NOT_READY);
  }
  if (!store) return FailHandle(ERROR_FILE_NOT_FOUND);
  // Opens the store through the device namespace with read and write access. The result is a
  // device handle whose instance is the StoreInstance registered above.
  return detail::OpenDeviceHandle(store->device, GENERIC_READ | GENERIC_WRITE, 0);
}

BOOL GetStoreInfo(HANDLE handle, STOREINFO* info) {
  if (auto fault = Fault("GetStoreInfo")) return Fail(*fault);
  std::shared_ptr<DeviceHandle> keep;
  auto store = CurrentStore(StoreOf(handle, keep));
  if (!store) return FALSE;
  // The handle is checked before info, so a bad handle reports ERROR_INVALID_HANDLE even when info
  // is also bad. cbSize must equal sizeof(STOREINFO) exactly.
  if (!info || info->cbSize != sizeof(STOREINFO)) return Fail(ERROR_INVALID_PARAMETER);
  FillStoreInfo(*store, *info);
  return TRUE;
}

BOOL DismountStore(HANDLE handle) {
  if (auto fault = Fault("DismountStore")) return Fail(*fault);
  std::shared_ptr<DeviceHandle> keep;
  auto* instance = StoreOf(handle, keep);
  if (!CurrentStore(instance)) return FALSE;
  // Partitions keep their volumes and are only unmounted, so MountPartition later reuses the same
  // volume.
  return ChangeResult(ChangeStore(instance->panel(), instance->device(), [](Store& store, std::vector<std::wstring>&) {
    for (auto& p : store.partitions) p.mounted = false;
    return DWORD{0};
  }));
}

BOOL FormatStore(HANDLE handle) {
  if (auto fault = Fault("FormatStore")) return Fail(*fault);
  std::shared_ptr<DeviceHandle> keep;
  auto* instance = StoreOf(handle, keep);
  if (!CurrentStore(instance)) return FALSE;
  return ChangeResult(
      ChangeStore(instance->panel(), instance->device(), [](Store& store, std::vector<std::wstring>& wipe) {
        // Each partition that has a volume lists it in wipe before all the partitions go, leaving
        // the store with none.
        for (const auto& p : store.partitions)
          if (!p.volume.empty()) wipe.push_back(p.volume);
        store.partitions.clear();
        return DWORD{0};
      }));
}

HANDLE FindFirstStore(STOREINFO* info) {
  if (auto fault = Fault("FindFirstStore")) return FailHandle(*fault);
  // info is checked before any store is searched.
  if (!info || info->cbSize != sizeof(STOREINFO)) return FailHandle(ERROR_INVALID_PARAMETER);
  auto search = std::make_shared<StoreSearch>();
  try {
    auto& panel = Panel::Current();
    detail::RefreshPanelConfig(panel);
    for (const auto& store : ListStores(panel)) {
      // Stores that are not present are left out of the search.
      if (!store.present) continue;
      STOREINFO record;
      FillStoreInfo(store, record);
      search->found.push_back(record);
    }
  } catch (const PanelError&) {
    return FailHandle(ERROR_NOT_READY);
  }
  // When no store is present, the call gives ERROR_NO_MORE_ITEMS and creates no handle, so there
  // is nothing to close.
  if (search->found.empty()) return FailHandle(ERROR_NO_MORE_ITEMS);
  *info = search->found[0];
  // The first record has already been returned, so FindNextStore starts at index 1.
  search->next = 1;
  return detail::AddHandle(search);
}

BOOL FindNextStore(HANDLE handle, STOREINFO* info) {
  if (auto fault = Fault("FindNextStore")) return Fail(*fault);
  auto search = LookupHandleAs<StoreSearch>(handle);
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (!info || info->cbSize != sizeof(STOREINFO)) return Fail(ERROR_INVALID_PARAMETER);
  // After the last record, each call fails with ERROR_NO_MORE_ITEMS. The search handle stays open
  // until FindCloseStore.
  if (search->next >= search->found.size()) return Fail(ERROR_NO_MORE_ITEMS);
  *info = search->found[search->next++];
  return TRUE;
}

BOOL FindCloseStore(HANDLE handle) {
  // Only store-search handles close here. Any other kind of handle gives ERROR_INVALID_HANDLE.
  if (!LookupHandleAs<StoreSearch>(handle)) return Fail(ERROR_INVALID_HANDLE);
  return detail::RemoveHandle(handle) ? TRUE : FALSE;
}

namespace {

// The checks run in order: handle, then name, then size. A bad handle is therefore reported before
// a bad name.
BOOL CreatePartitionOf(HANDLE handle, LPCWSTR partitionName, BYTE partType, SECTORNUM sectors) {
  std::shared_ptr<DeviceHandle> keep;
  auto* instance = StoreOf(handle, keep);
  auto current = CurrentStore(instance);
  if (!current) return FALSE;
  if (DWORD error = CheckPartitionName(partitionName)) return Fail(error);
  if (sectors == 0) return Fail(ERROR_INVALID_PARAMETER);
  std::wstring name(partitionName);
  // The format is taken from the store as CurrentStore saw it, before the change runs.
  const DWORD format = FormatForNewPartition(*current);
  return ChangeResult(
      ChangeStore(instance->panel(), instance->device(), [&](Store& store, std::vector<std::wstring>& wipe) -> DWORD {
        // A duplicate name gives ERROR_ALREADY_EXISTS.
        if (store.FindPartition(name)) return ERROR_ALREADY_EXISTS;
        SECTORNUM used = store.UsedSectors();
        // The first test keeps sectors - used from wrapping below zero. For example, 1000 sectors
        // with 900 used leave 100, so a request for 200 gives ERROR_DISK_FULL and a request for
        // 100 succeeds.
        if (used > store.sectors || store.sectors - used < sectors) return ERROR_DISK_FULL;
        Partition p;
        p.name = name;
        p.sectors = sectors;
        p.type = partType;
        p.volume = FreeVolume(store);
        // With no free volume left, the partition is still created, but unmounted and without a
        // volume.
        p.mounted = !p.volume.empty();
        p.created = p.modified = NowFileTime();
        p.format = format;
        // A newly assigned volume is listed in wipe along with the new partition.
        if (!p.volume.empty()) wipe.push_back(p.volume);
        store.partitions.push_back(std::move(p));
        return 0;
      }));
}

}  // namespace

BOOL CreatePartitionEx(HANDLE handle, LPCWSTR partitionName, BYTE partType, SECTORNUM sectors) {
  if (auto fault = Fault("CreatePartitionEx")) return Fail(*fault);
  return CreatePartitionOf(handle, partitionName, partType, sectors);
}

BOOL CreatePartition(HANDLE handle, LPCWSTR partitionName, SECTORNUM sectors) {
  if (auto fault = Fault("CreatePartition")) return Fail(*fault);
  // CreatePartition is CreatePartitionEx with the type fixed to PART_DOS32.
  return CreatePartitionOf(handle, partitionName, PART_DOS32, sectors);
}

BOOL DeletePartition(HANDLE handle, LPCWSTR partitionName) {
  if (auto fault = Fault("DeletePartition")) return Fail(*fault);
  std::shared_ptr<DeviceHandle> keep;
  auto* instance = StoreOf(handle, keep);
  if (!CurrentStore(instance)) return FALSE;
  // The name is checked after the handle. It is only matched, not validated with
  // CheckPartitionName.
  if (!partitionName) return Fail(ERROR_INVALID_PARAMETER);
  std::wstring name(partitionName);
  return ChangeResult(
      ChangeStore(instance->panel(), instance->device(), [&](Store& store, std::vector<std::wstring>& wipe) -> DWORD {
        // Matches without regard to case, and the first match is removed.
        auto it = std::find_if(store.partitions.begin(), store.partitions.end(),
                               [&](const Partition& p) { return detail::EqualsNoCase(p.name, name); });
        if (it == store.partitions.end()) return ERROR_FILE_NOT_FOUND;
        if (!it->volume.empty()) wipe.push_back(it->volume);
        store.partitions.erase(it);
        return 0;
      }));
}

HANDLE OpenPartition(HANDLE handle, LPCWSTR partitionName) {
  if (auto fault = Fault("OpenPartition")) return FailHandle(*fault);
  std::shared_ptr<DeviceHandle> keep;
  auto* instance = StoreOf(handle, keep);
  auto store = CurrentStore(instance);
  if (!store) return INVALID_HANDLE_VALUE;
  if (!partitionName) return FailHandle(ERROR_INVALID_PARAMETER);
  // The partition is looked up on the store snapshot. The handle keeps the stored name p->name
  // rather than the caller's text.
  const Partition* p = store->FindPartition(partitionName);
  if (!p) return FailHandle(ERROR_FILE_NOT_FOUND);
  // The handle holds its own reference to the panel, so it stays usable after the store handle is
  // closed.
  return detail::AddHandle(std::make_shared<PartitionHandle>(instance->panelShared(), store->device, p->name));
}

BOOL MountPartition(HANDLE handle) {
  if (auto fault = Fault("MountPartition")) return Fail(*fault);
  return ChangePartition(handle, [](Store& store, Partition& p, std::vector<std::wstring>&) -> DWORD {
    // Mounting a partition that is already mounted succeeds without any change.
    if (p.mounted) return 0;
    // A partition that kept its volume is mounted on it again. Otherwise a free volume is taken.
    if (p.volume.empty()) p.volume = FreeVolume(store);
    if (p.volume.empty()) return ERROR_NOT_SUPPORTED;  // no folder left to mount it on
    p.mounted = true;
    return 0;
  });
}

BOOL DismountPartition(HANDLE handle) {
  if (auto fault = Fault("DismountPartition")) return Fail(*fault);
  return ChangePartition(handle, [](Store&, Partition& p, std::vector<std::wstring>&) -> DWORD {
    // The volume stays assigned, so a later mount reuses it.
    p.mounted = false;
    return 0;
  });
}

BOOL RenamePartition(HANDLE handle, LPCWSTR newName) {
  if (auto fault = Fault("RenamePartition")) return Fail(*fault);
  // The new name is checked before the handle, so a bad name is reported even when the handle is
  // also bad.
  if (DWORD error = CheckPartitionName(newName)) return Fail(error);
  std::wstring name(newName);
  // Looked up here so the handle's name can be updated after a successful rename.
  auto partition = LookupHandleAs<PartitionHandle>(handle);
  BOOL ok = ChangePartition(handle, [&](Store& store, Partition& p, std::vector<std::wstring>&) -> DWORD {
    const Partition* other = store.FindPartition(name);
    // Renaming a partition to a name that finds the partition itself passes. Only another
    // partition with that name is a conflict.
    if (other && other != &p) return ERROR_ALREADY_EXISTS;
    p.name = name;
    p.modified = NowFileTime();
    return 0;
  });
  // Without this update the handle would still look up the old name, and later calls on it would
  // give ERROR_FILE_NOT_FOUND.
  if (ok && partition) partition->name = name;
  return ok;
}

BOOL SetPartitionAttributes(HANDLE handle, DWORD attributes) {
  if (auto fault = Fault("SetPartitionAttributes")) return Fail(*fault);
  return ChangePartition(handle, [&](Store&, Partition& p, std::vector<std::wstring>&) -> DWORD {
    // For example, attributes with PARTITION_ATTRIBUTE_MOUNTED set are stored with every other bit
    // kept and that one cleared.
    p.attributes = attributes & ~PARTITION_ATTRIBUTE_MOUNTED;  // mounting has calls of its own
    return 0;
  });
}

BOOL GetPartitionInfo(HANDLE handle, PARTINFO* info) {
  if (auto fault = Fault("GetPartitionInfo")) return Fail(*fault);
  // Reads the current configuration rather than a snapshot, so info reflects changes made through
  // other handles or by other processes.
  auto partition = LookupHandleAs<PartitionHandle>(handle);
  if (!partition) return Fail(ERROR_INVALID_HANDLE);
  if (!info || info->cbSize != sizeof(PARTINFO)) return Fail(ERROR_INVALID_PARAMETER);
  detail::RefreshPanelConfig(*partition->panel);
  auto store = FindStore(*partition->panel, partition->device);
  // A store that is gone or not present gives ERROR_NOT_READY before the partition is searched.
  if (!store || !store->present) return Fail(ERROR_NOT_READY);
  const Partition* p = store->FindPartition(partition->name);
  if (!p) return Fail(ERROR_FILE_NOT_FOUND);
  FillPartInfo(*p, *info);
  return TRUE;
}

BOOL FormatPartitionEx(HANDLE handle, BYTE partType, BOOL /*autoFormat*/) {
  if (auto fault = Fault("FormatPartitionEx")) return Fail(*fault);
  // Gives the partition the store's current new-partition format and the new type, and lists its
  // volume, if it has one, in wipe. The partition keeps its size and name.
  return ChangePartition(handle, [&](Store& store, Partition& p, std::vector<std::wstring>& wipe) -> DWORD {
    p.format = FormatForNewPartition(store);
    p.type = partType;
    p.modified = NowFileTime();
    if (!p.volume.empty()) wipe.push_back(p.volume);
    return 0;
  });
}

BOOL FormatPartition(HANDLE handle) {
  if (auto fault = Fault("FormatPartition")) return Fail(*fault);
  // Works like FormatPartitionEx but keeps the partition's type.
  return ChangePartition(handle, [&](Store& store, Partition& p, std::vector<std::wstring>& wipe) -> DWORD {
    p.format = FormatForNewPartition(store);
    p.modified = NowFileTime();
    if (!p.volume.empty()) wipe.push_back(p.volume);
    return 0;
  });
}

HANDLE FindFirstPartition(HANDLE handle, PARTINFO* info) {
  if (auto fault = Fault("FindFirstPartition")) return FailHandle(*fault);
  std::shared_ptr<DeviceHandle> keep;
  auto store = CurrentStore(StoreOf(handle, keep));
  if (!store) return INVALID_HANDLE_VALUE;
  if (!info || info->cbSize != sizeof(PARTINFO)) return FailHandle(ERROR_INVALID_PARAMETER);
  auto search = std::make_shared<PartitionSearch>();
  // Every partition is listed, mounted or not, in the store's order.
  for (const auto& p : store->partitions) {
    PARTINFO record;
    FillPartInfo(p, record);
    search->found.push_back(record);
  }
  // A store with no partitions gives ERROR_NO_MORE_ITEMS and creates no handle.
  if (search->found.empty()) return FailHandle(ERROR_NO_MORE_ITEMS);
  *info = search->found[0];
  search->next = 1;
  return detail::AddHandle(search);
}

BOOL FindNextPartition(HANDLE handle, PARTINFO* info) {
  if (auto fault = Fault("FindNextPartition")) return Fail(*fault);
  auto search = LookupHandleAs<PartitionSearch>(handle);
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (!info || info->cbSize != sizeof(PARTINFO)) return Fail(ERROR_INVALID_PARAMETER);
  if (search->next >= search->found.size()) return Fail(ERROR_NO_MORE_ITEMS);
  *info = search->found[search->next++];
  return TRUE;
}

BOOL FindClosePartition(HANDLE handle) {
  // Only partition-search handles close here. Any other kind of handle gives ERROR_INVALID_HANDLE.
  if (!LookupHandleAs<PartitionSearch>(handle)) return Fail(ERROR_INVALID_HANDLE);
  return detail::RemoveHandle(handle) ? TRUE : FALSE;
}

}  // namespace ce
