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
  DWORD format = 0;           // CARD_FORMAT_…: the file-system format it was made in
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

// File-system formats of the memory card's partitions. Images of the family from number 17 on make
// the card's partitions in a newer format and read no other; older images, and the storage manager
// when the storage profile names no file system, make and read the older one. A partition made
// before any boot records none: the first image that boots reads it and records its own.
constexpr DWORD CARD_FORMAT_NONE = 0;
constexpr DWORD CARD_FORMAT_OLD = 1;
constexpr DWORD CARD_FORMAT_NEW = 2;
constexpr std::uint32_t CARD_FORMAT_FIRST_NEW_IMAGE = 17;
constexpr const wchar_t* kCardStore = L"MMC Card";
constexpr const wchar_t* kCardProfileKey = L"SYSTEM\\StorageManager\\Profiles\\MMC";

DWORD CardFormatOfImage(std::uint32_t imageNumber);
// The format a partition of the store gets when it is made or formatted now: the running image's
// (HKLM "ORVA" "Version") when the card's storage profile names a file system, else the older one;
// none for other stores or a panel that records no image.
DWORD FormatForNewPartition(const Store& store);
// The boot's check: each memory-card partition that the booting image cannot read is formatted in
// the image's format when the storage profile's "AutoFormat" is set, else left unmounted. One line
// for the boot log per partition changed.
std::vector<std::string> CheckCardFormat(const Panel& panel, std::uint32_t imageNumber);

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
