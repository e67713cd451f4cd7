// The stores and partitions of the panel, derived from the volumes of panel.xml.
//
// An internal store's partition table starts as one partition per volume ("Part00", "Part01" …,
// each as large as its volume) and, once changed, is kept in dev/storage/<store name>.tbl; every
// panel process reads it from there. An external store has one mounted partition per attached
// volume, and its table cannot be changed: its volumes are host folders that the panel must not
// wipe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ce/storage.h"
#include "internal.h"

namespace ce::detail::storage {

struct Partition {
  std::wstring name;
  SECTORNUM sectors = 0;
  BYTE type = PART_DOS32;
  DWORD attributes = 0;       // without PARTITION_ATTRIBUTE_MOUNTED
  bool mounted = false;
  std::wstring volume;        // the volume it holds ("MMCMemory"); empty when none
  std::uint64_t created = 0;  // FILETIME ticks
  std::uint64_t modified = 0;
};

struct Store {
  std::wstring device;        // "DSK1:"
  std::wstring name;          // "MMC Card"
  bool external = false;
  bool present = true;        // an external store: one of its volumes is attached
  SECTORNUM sectors = 0;
  std::vector<std::wstring> volumes;  // its volumes, in panel.xml order
  std::vector<Partition> partitions;

  SECTORNUM UsedSectors() const;
  bool HoldsVolume(std::wstring_view volume) const;
  Partition* FindPartition(std::wstring_view name);
  const Partition* FindPartition(std::wstring_view name) const;
};

// Every store of the panel, present or not, in device-name order.
std::vector<Store> ListStores(const Panel& panel);
std::optional<Store> FindStore(const Panel& panel, std::wstring_view device);

// Changes an internal store's table under a lock shared by every panel process. change answers 0
// to keep its result, or an error to drop it; the folders of the volumes it lists in `wipe` are
// emptied once the new table is stored.
using StoreChange = std::function<DWORD(Store& store, std::vector<std::wstring>& wipe)>;
DWORD ChangeStore(const Panel& panel, std::wstring_view device, const StoreChange& change);

// The volume a partition of the store would take next: the first one that no partition holds.
std::wstring FreeVolume(const Store& store);

// Whether a volume of panel.xml is mounted now (a volume of no store always is; an external one
// only while attached).
bool IsVolumeMounted(const Panel& panel, std::wstring_view volume);

std::uint64_t NowFileTime();

// Records of a store and a partition as the storage manager hands them out.
void FillStoreInfo(const Store& store, STOREINFO& info);
void FillPartInfo(const Partition& partition, PARTINFO& info);

}  // namespace ce::detail::storage
