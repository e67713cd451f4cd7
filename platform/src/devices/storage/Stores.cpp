/*
 * Keeps the panel's stores and their partition tables for the storage manager. ListStores builds
 * each store from panel.xml's volumes: an external store gets one partition per attached volume,
 * and an internal one takes its partitions from its saved table, or one per volume when no table
 * parses. ChangeStore is the only code here that writes a table: under the table lock it rebuilds
 * the store, lets a callback edit it, saves it, then ends handles on volumes that lost their mount
 * and empties the folders the callback listed. The card-format functions read the running image
 * number and the MMC profile from the registry. FillStoreInfo and FillPartInfo copy the records
 * into the storage manager's structures.
 */
#include "devices/storage/Stores.h"

#include <cwctype>
#include <sstream>

#include "ce/registry.h"
#include "files/volume_mount.h"
#include "host/clock.h"
#include "host/fs.h"

namespace ce::detail::storage {
namespace {

// dev/storage: one record per internal store, "<store name>.tbl", kept across boots.
host::PanelTable Tables(const Panel& panel) { return host::PanelTable(PathsOf(panel).StoreTables(), true); }

// Slashes, backslashes and control characters become '_' so a store name cannot reach outside the
// tables folder: "a/b" gives "a_b.tbl", "MMC Card" gives "MMC Card.tbl".
std::string TableName(const std::wstring& storeName) {
  std::string file = ToUtf8(storeName);
  for (auto& c : file)
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return file + ".tbl";
}

// One partition a line: name, sectors, type, attributes, mounted, volume, created, modified and
// format, separated by tabs (names never hold control characters); tables written before the
// format was recorded have eight fields.
std::string Serialise(const Store& store) {
  std::ostringstream out;
  for (const auto& p : store.partitions)
    out << ToUtf8(p.name) << '\t' << p.sectors << '\t' << unsigned(p.type) << '\t' << p.attributes << '\t'
        << (p.mounted ? 1 : 0) << '\t' << ToUtf8(p.volume) << '\t' << p.created << '\t' << p.modified << '\t' << p.format << '\n';
  return out.str();
}

// Returns nullopt if any line is bad, so the whole table is dropped and ListStores falls back to
// one partition per volume. Empty text gives an empty vector rather than nullopt, so the store
// then has no partitions at all.
std::optional<std::vector<Partition>> Parse(const std::string& text) {
  std::vector<Partition> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::size_t start = 0;
    for (;;) {
      auto tab = line.find('\t', start);
      f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    // Eight fields is the older layout without the format, which stays CARD_FORMAT_NONE. Any other
    // count rejects the table.
    if (f.size() != 8 && f.size() != 9) return std::nullopt;
    // A non-numeric field makes std::stoull or std::stoul throw, and that rejects the whole table
    // in the same way as a wrong field count.
    try {
      Partition p;
      p.name = FromUtf8(f[0]);
      p.sectors = std::stoull(f[1]);
      p.type = static_cast<BYTE>(std::stoul(f[2]));
      p.attributes = static_cast<DWORD>(std::stoul(f[3]));
      p.mounted = f[4] == "1";
      p.volume = FromUtf8(f[5]);
      p.created = std::stoull(f[6]);
      p.modified = std::stoull(f[7]);
      if (f.size() == 9) p.format = static_cast<DWORD>(std::stoul(f[8]));
      out.push_back(std::move(p));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return out;
}

// Empties a volume's host folder by deleting it and making it again, so the folder still exists
// afterwards.
void Wipe(const Panel& panel, const std::wstring& volume) {
  std::string dir = PathsOf(panel).Fs() + "/" + ToUtf8(volume);
  host::RemoveTree(dir);
  host::MakeDirs(dir);
}

// Pads the index to at least two digits: 0 gives "Part00", 7 gives "Part07", 123 gives "Part123".
std::wstring PartitionName(std::size_t index) {
  std::wstring digits = std::to_wstring(index);
  return L"Part" + std::wstring(digits.size() < 2 ? 2 - digits.size() : 0, L'0') + digits;
}

// HKLM "ORVA" "Version" as the image records it ("4613027C.17"): the number after the point, or none.
std::optional<std::uint32_t> RunningImageNumber() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"ORVA", 0, 0, &key) != ERROR_SUCCESS) return std::nullopt;
  char bytes[128] = {};
  DWORD size = sizeof bytes;
  DWORD type = 0;
  LONG result = RegQueryValueExW(key, L"Version", nullptr, &type, reinterpret_cast<BYTE*>(bytes), &size);
  RegCloseKey(key);
  if (result != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // Clearing the low bit of the byte count keeps only whole UTF-16 units. The string is then cut
  // at its first terminator, because the stored size counts the trailing null.
  std::wstring version = FromUtf16Le(std::string(bytes, size & ~DWORD{1}));
  version = version.substr(0, version.find(L'\0'));
  auto point = version.find(L'.');
  // A point that is missing, last, or followed by something other than a digit means no number.
  // std::stoul then reads only the leading digits, so ".17b" gives 17.
  if (point == std::wstring::npos || point + 1 >= version.size() || !iswdigit(version[point + 1])) return std::nullopt;
  try {
    return static_cast<std::uint32_t>(std::stoul(version.substr(point + 1)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A value of the card's storage profile, when it exists (DWORD values only are read).
bool CardProfileValue(const wchar_t* name, DWORD* number = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kCardProfileKey, 0, 0, &key) != ERROR_SUCCESS) return false;
  BYTE data[520] = {};
  DWORD size = sizeof data, type = 0;
  LONG result = RegQueryValueExW(key, name, nullptr, &type, data, &size);
  RegCloseKey(key);
  // A value that exists but is not a 4-byte REG_DWORD still counts as present, with the number
  // reported as 0.
  if (result != ERROR_SUCCESS) return false;
  DWORD value = 0;
  if (type == REG_DWORD && size == 4) value = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
  if (number) *number = value;
  return true;
}

}  // namespace

// The image number is compared with CARD_FORMAT_FIRST_NEW_IMAGE: 16 gives CARD_FORMAT_OLD and 17
// gives CARD_FORMAT_NEW.
DWORD CardFormatOfImage(std::uint32_t imageNumber) {
  return imageNumber >= CARD_FORMAT_FIRST_NEW_IMAGE ? CARD_FORMAT_NEW : CARD_FORMAT_OLD;
}

// The checks run in order. A store that is not the internal card gets none, and so does a panel
// with no image number. A profile without "DefaultFileSystem" gets the older format, whatever the
// image.
DWORD FormatForNewPartition(const Store& store) {
  if (store.external || store.name != kCardStore) return CARD_FORMAT_NONE;
  auto number = RunningImageNumber();
  if (!number) return CARD_FORMAT_NONE;
  if (!CardProfileValue(L"DefaultFileSystem")) return CARD_FORMAT_OLD;
  return CardFormatOfImage(*number);
}

std::vector<std::string> CheckCardFormat(const Panel& panel, std::uint32_t imageNumber) {
  std::vector<std::string> lines;
  const DWORD readable = CardFormatOfImage(imageNumber);
  DWORD autoFormat = 0;
  // If "AutoFormat" is missing or is not a DWORD, autoFormat stays 0 and unreadable partitions are
  // left unmounted.
  CardProfileValue(L"AutoFormat", &autoFormat);
  auto formatName = [](DWORD format) {
    return std::string(format == CARD_FORMAT_NEW ? "of images from 17 on" : "of images below 17");
  };
  for (const auto& store : ListStores(panel)) {
    if (store.external || store.name != kCardStore) continue;
    bool readAsItIs = true;
    // A card that has no partitions counts as readable. A partition with no recorded format makes
    // the card unreadable here, so the store goes through ChangeStore, which records the image's
    // format on that partition.
    for (const auto& p : store.partitions) readAsItIs = readAsItIs && p.format == readable;
    if (readAsItIs) continue;
    ChangeStore(panel, store.device, [&](Store& changed, std::vector<std::wstring>& wipe) -> DWORD {
      for (auto& p : changed.partitions) {
        if (p.format == CARD_FORMAT_NONE) p.format = readable;
        if (p.format == readable) continue;
        std::string label = "card: " + ToUtf8(p.name) + (p.volume.empty() ? "" : " (\\" + ToUtf8(p.volume) + ")") +
                            " in the format " + formatName(p.format);
        if (autoFormat) {
          // A wiped volume keeps its mount. ChangeStore ends its open handles and empties its
          // folder after saving the table.
          if (!p.volume.empty()) wipe.push_back(p.volume);
          p.format = readable;
          p.modified = NowFileTime();
          lines.push_back(label + ": formatted in the format " + formatName(readable) +
                          " as the storage profile MMC says");
        } else {
          // Unmounting makes ChangeStore end the handles open on this volume, because the volume
          // was mounted before the change and no longer is.
          p.mounted = false;
          lines.push_back(label + ": not readable, left unmounted (the storage profile MMC does not format it)");
        }
      }
      return DWORD{0};
    });
  }
  return lines;
}

// Adds up the sectors of the table's partitions. FillStoreInfo compares this sum with the store's
// size.
SECTORNUM Store::UsedSectors() const {
  SECTORNUM used = 0;
  for (const auto& p : partitions) used += p.sectors;
  return used;
}

// The match ignores case, and partitions without a volume are skipped, so an empty argument never
// matches.
bool Store::HoldsVolume(std::wstring_view volume) const {
  for (const auto& p : partitions)
    if (!p.volume.empty() && EqualsNoCase(p.volume, volume)) return true;
  return false;
}

Partition* Store::FindPartition(std::wstring_view name) {
  for (auto& p : partitions)
    if (EqualsNoCase(p.name, name)) return &p;
  return nullptr;
}

// Reuses the non-const search. It is a case-insensitive search that returns the first match.
const Partition* Store::FindPartition(std::wstring_view name) const {
  return const_cast<Store*>(this)->FindPartition(name);
}

// Shifts host milliseconds from the Unix epoch to the FILETIME epoch, then multiplies by 10000 to
// get 100-ns FILETIME ticks.
std::uint64_t NowFileTime() { return (host::RealTimeMs() + 11644473600000ull) * 10000ull; }

// Stores are numbered in the order their first volume appears in panel.xml: the first is "DSK1:",
// the next "DSK2:".
std::vector<Store> ListStores(const Panel& panel) {
  auto config = panel.Config();
  std::vector<Store> stores;
  for (const auto& v : config->volumes) {
    if (v.store.empty()) continue;
    Store* store = nullptr;
    for (auto& s : stores)
      if (s.name == v.store) store = &s;
    if (!store) {
      stores.emplace_back();
      store = &stores.back();
      store->name = v.store;
      store->device = L"DSK" + std::to_wstring(stores.size()) + L":";
      store->external = v.external;
      store->present = !v.external;
    }
    store->volumes.push_back(v.name);
    // The store's size counts every volume, attached or not. Only an external store's attached
    // volumes get partitions.
    store->sectors += v.capacity / BYTES_PER_SECTOR;
    if (v.external) {
      if (!v.attached) continue;
      store->present = true;
      Partition p;
      p.name = PartitionName(store->partitions.size());
      p.sectors = v.capacity / BYTES_PER_SECTOR;
      p.mounted = true;
      p.volume = v.name;
      store->partitions.push_back(std::move(p));
    }
  }
  for (auto& store : stores) {
    if (store.external) continue;
    auto text = Tables(panel).Read(TableName(store.name));
    std::optional<std::vector<Partition>> table;
    if (text) table = Parse(*text);
    // A table that reads and parses replaces the layout entirely, including its sizes and which
    // volumes it holds.
    if (table) {
      store.partitions = std::move(*table);
      continue;
    }
    // Factory layout: one partition per volume.
    for (const auto& v : config->volumes) {
      if (v.store != store.name) continue;
      Partition p;
      p.name = PartitionName(store.partitions.size());
      p.sectors = v.capacity / BYTES_PER_SECTOR;
      p.mounted = true;
      p.volume = v.name;
      store.partitions.push_back(std::move(p));
    }
  }
  return stores;
}

std::optional<Store> FindStore(const Panel& panel, std::wstring_view device) {
  for (auto& s : ListStores(panel))
    if (EqualsNoCase(s.device, device)) return s;
  return std::nullopt;
}

// The lock is taken before the store is read, so changes made at the same time in other panel
// processes each start from the table the last one saved.
DWORD ChangeStore(const Panel& panel, std::wstring_view device, const StoreChange& change) {
  auto tables = Tables(panel);
  auto lock = tables.Lock();
  if (!lock.ok()) return ERROR_GEN_FAILURE;
  auto store = FindStore(panel, device);
  if (!store) return ERROR_FILE_NOT_FOUND;
  if (!store->present) return ERROR_NOT_READY;
  if (store->external) return ERROR_ACCESS_DENIED;
  // The mounted volumes are listed before the callback runs, so that afterwards the code can tell
  // which mounts the change removed.
  std::vector<std::wstring> mounted;
  for (const auto& p : store->partitions)
    if (p.mounted && !p.volume.empty()) mounted.push_back(p.volume);
  std::vector<std::wstring> wipe;
  // A nonzero result from the callback returns before anything is written. The edited copy is
  // discarded.
  if (DWORD error = change(*store, wipe)) return error;
  if (!tables.Replace(TableName(store->name), Serialise(*store))) return ERROR_WRITE_FAULT;
  // A volume dismounted, or wiped under its open files, ends the handles open on it.
  std::vector<std::wstring> ended = wipe;
  for (const auto& volume : mounted) {
    bool still = false;
    for (const auto& p : store->partitions) still = still || (p.mounted && EqualsNoCase(p.volume, volume));
    if (!still) ended.push_back(volume);
  }
  // Handles are ended before the folders are removed, so no open file is left inside a folder
  // being deleted.
  for (const auto& volume : ended) VolumeMount::End(panel.Root(), volume);
  for (const auto& volume : wipe) Wipe(panel, volume);
  return 0;
}

// Volumes are tried in panel.xml order, and an empty string means each one is already held.
std::wstring FreeVolume(const Store& store) {
  for (const auto& v : store.volumes)
    if (!store.HoldsVolume(v)) return v;
  return {};
}

bool IsVolumeMounted(const Panel& panel, std::wstring_view volume) {
  auto config = panel.Config();
  const VolumeConfig* v = config->FindVolume(std::wstring(volume));
  if (!v) return false;
  // An external volume follows its attached flag and a volume of no store is always mounted. An
  // internal one needs a mounted partition holding it. An unknown name gives false.
  if (v->external) return v->attached;
  if (v->store.empty()) return true;
  for (const auto& store : ListStores(panel)) {
    if (store.name != v->store) continue;
    for (const auto& p : store.partitions)
      if (p.mounted && EqualsNoCase(p.volume, volume)) return true;
  }
  return false;
}

void FillStoreInfo(const Store& store, STOREINFO& info) {
  info = STOREINFO{};
  info.cbSize = sizeof(STOREINFO);
  SetRecordText(info.szDeviceName, store.device);
  SetRecordText(info.szStoreName, store.name);
  info.dwDeviceClass = STORAGE_DEVICE_CLASS_BLOCK;
  info.dwDeviceType = store.external ? STORAGE_DEVICE_TYPE_USB | STORAGE_DEVICE_TYPE_REMOVABLE_MEDIA
                                     : STORAGE_DEVICE_TYPE_FLASH;
  info.sdi.cbSize = sizeof(STORAGEDEVICEINFO);
  std::wstring profile = store.external ? L"USBHDProfile" : store.name == L"MMC Card" ? L"MMC" : L"FlashDisk";
  SetRecordText(info.sdi.szProfile, profile);
  info.sdi.dwDeviceClass = info.dwDeviceClass;
  info.sdi.dwDeviceType = info.dwDeviceType;
  info.sdi.dwDeviceFlags = STORAGE_DEVICE_FLAG_READWRITE;
  info.dwDeviceFlags = STORAGE_DEVICE_FLAG_READWRITE;
  info.snNumSectors = store.sectors;
  info.dwBytesPerSector = BYTES_PER_SECTOR;
  SECTORNUM used = store.UsedSectors();
  // If the partitions add up to more than the store, free sectors is 0 rather than wrapping
  // around. All free space counts as one creatable partition.
  info.snFreeSectors = used < store.sectors ? store.sectors - used : 0;
  info.snBiggestPartCreatable = info.snFreeSectors;
  std::uint64_t created = 0, modified = 0;
  for (const auto& p : store.partitions) {
    // The result is the earliest nonzero creation time, or 0 when no partition records one. For
    // example, times 0, 500 and 300 give 300.
    if (!created || (p.created && p.created < created)) created = p.created;
    if (p.modified > modified) modified = p.modified;
  }
  // Each 64-bit tick count is split into the FILETIME low and high DWORDs.
  info.ftCreated = {static_cast<DWORD>(created), static_cast<DWORD>(created >> 32)};
  info.ftLastModified = {static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
  info.dwAttributes = STORE_ATTRIBUTE_AUTOMOUNT | (store.external ? STORE_ATTRIBUTE_REMOVABLE : 0);
  info.dwPartitionCount = static_cast<DWORD>(store.partitions.size());
  for (const auto& p : store.partitions)
    if (p.mounted) ++info.dwMountCount;
}

void FillPartInfo(const Partition& partition, PARTINFO& info) {
  info = PARTINFO{};
  info.cbSize = sizeof(PARTINFO);
  SetRecordText(info.szPartitionName, partition.name);
  SetRecordText(info.szFileSys, L"FATFS");
  // Only a mounted partition reports a volume name, given a leading backslash: "MMCMemory" becomes
  // "\MMCMemory".
  if (partition.mounted && !partition.volume.empty()) SetRecordText(info.szVolumeName, L"\\" + partition.volume);
  info.snNumSectors = partition.sectors;
  info.ftCreated = {static_cast<DWORD>(partition.created), static_cast<DWORD>(partition.created >> 32)};
  info.ftLastModified = {static_cast<DWORD>(partition.modified), static_cast<DWORD>(partition.modified >> 32)};
  info.dwAttributes = partition.attributes | (partition.mounted ? PARTITION_ATTRIBUTE_MOUNTED : 0);
  info.bPartType = partition.type;
}

}  // namespace ce::detail::storage
