// The storage manager: records, stores and partitions of the volumes, the memory-card repartition,
// and the NAND disk store's image requests.
#include <gtest/gtest.h>

#include <cstddef>
#include <cwchar>
#include <filesystem>
#include <string>
#include <vector>

#include "ce/ce.h"
#include "panel/os_image.h"
#include "ce_testing.h"
#include "panel/storage.h"

namespace {

using ce::testing::TempPanel;

// Returns a zeroed store record with only cbSize set, the size the storage calls check before they
// fill the record; the refusals test shows that a smaller cbSize is rejected.
ce::STOREINFO NewStoreInfo() {
  ce::STOREINFO info{};
  info.cbSize = sizeof info;
  return info;
}

// Same for the partition record, whose cbSize is 296, as the raw-byte check on the NAND partition
// reads back.
ce::PARTINFO NewPartInfo() {
  ce::PARTINFO info{};
  info.cbSize = sizeof info;
  return info;
}

// Lists every store with the find-first/find-next walk. The one record is reused each round and
// copied into the vector, and an empty vector comes back when the first call fails. A finished
// walk must end with ERROR_NO_MORE_ITEMS, and the search handle is closed before returning.
std::vector<ce::STOREINFO> Stores() {
  std::vector<ce::STOREINFO> out;
  auto info = NewStoreInfo();
  ce::HANDLE search = ce::FindFirstStore(&info);
  if (search == ce::INVALID_HANDLE_VALUE) return out;
  do out.push_back(info);
  while (ce::FindNextStore(search, &info));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(ce::FindCloseStore(search));
  return out;
}

// Lists the partitions of one open store in table order, using the same walk. Unlike Stores it
// does not check the last error, so a walk cut short by a failure just looks like a shorter list.
std::vector<ce::PARTINFO> Partitions(ce::HANDLE store) {
  std::vector<ce::PARTINFO> out;
  auto info = NewPartInfo();
  ce::HANDLE search = ce::FindFirstPartition(store, &info);
  if (search == ce::INVALID_HANDLE_VALUE) return out;
  do out.push_back(info);
  while (ce::FindNextPartition(search, &info));
  EXPECT_TRUE(ce::FindClosePartition(search));
  return out;
}

// Maps a store name such as "MMC Card" to its device name, "DSK1:" in the default panel. An empty
// string means no store has that name, which callers must check before opening.
std::wstring DeviceOf(const std::wstring& storeName) {
  for (const auto& s : Stores())
    if (ce::RecordText(s.szStoreName) == storeName) return ce::RecordText(s.szDeviceName);
  return {};
}

// Closes the store on scope exit. The handle is INVALID_HANDLE_VALUE when OpenStore refused the
// device, and then nothing is closed, so tests assert on the handle before using it.
struct Store {
  explicit Store(const std::wstring& device) : handle(ce::OpenStore(device.c_str())) {}
  ~Store() {
    if (handle != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(handle);
  }
  ce::HANDLE handle;
};

// True only for an existing directory with no entries; a missing folder counts as not empty.
bool HostFolderEmpty(const std::string& dir) {
  return std::filesystem::is_directory(dir) && std::filesystem::is_empty(dir);
}

TEST(StorageRecords, LayoutsAreThePanels) {
  // The offsets pin the records to the panel's byte layout: cbSize at 0, a device name of 8 UTF-16
  // units in bytes 4 to 19, and a store name of 32 units in bytes 20 to 83. Any change of a field
  // size or of padding shifts every later offset and breaks code that reads these records as
  // bytes.
  EXPECT_EQ(offsetof(ce::STOREINFO, szDeviceName), 4u);
  EXPECT_EQ(offsetof(ce::STOREINFO, szStoreName), 20u);
  EXPECT_EQ(offsetof(ce::STOREINFO, dwDeviceClass), 84u);
  EXPECT_EQ(offsetof(ce::STOREINFO, sdi), 92u);
  EXPECT_EQ(offsetof(ce::STOREINFO, dwDeviceFlags), 172u);
  EXPECT_EQ(offsetof(ce::STOREINFO, snNumSectors), 176u);
  EXPECT_EQ(offsetof(ce::STOREINFO, dwBytesPerSector), 184u);
  EXPECT_EQ(offsetof(ce::STOREINFO, snFreeSectors), 192u);
  EXPECT_EQ(offsetof(ce::STOREINFO, ftCreated), 208u);
  EXPECT_EQ(offsetof(ce::STOREINFO, dwAttributes), 224u);
  EXPECT_EQ(offsetof(ce::STOREINFO, dwPartitionCount), 228u);
  EXPECT_EQ(offsetof(ce::STOREINFO, dwMountCount), 232u);
  EXPECT_EQ(offsetof(ce::PARTINFO, szPartitionName), 4u);
  EXPECT_EQ(offsetof(ce::PARTINFO, szFileSys), 68u);
  EXPECT_EQ(offsetof(ce::PARTINFO, szVolumeName), 132u);
  EXPECT_EQ(offsetof(ce::PARTINFO, snNumSectors), 264u);
  EXPECT_EQ(offsetof(ce::PARTINFO, dwAttributes), 288u);
  EXPECT_EQ(offsetof(ce::PARTINFO, bPartType), 292u);

  // Text fields: UTF-16LE, surrogate pairs for characters beyond the BMP, cut to leave the zero.
  char16_t field[4];
  // A four-unit field holds 'a', the surrogate pair D83D DE00 for U+1F600, and the zero, so it is
  // exactly full.
  ce::SetRecordText(field, L"a\U0001F600");
  EXPECT_EQ(std::u16string(field, 4), (std::u16string{u'a', 0xD83D, 0xDE00, 0}));
  EXPECT_EQ(ce::RecordText(field), L"a\U0001F600");
  ce::SetRecordText(field, L"ab\U0001F600");  // the pair would not fit with the zero: dropped whole
  EXPECT_EQ(std::u16string(field, 4), (std::u16string{u'a', u'b', 0, 0}));
  // Six characters written into four units keep three and the zero, so RecordText reads "abc".
  ce::SetRecordText(field, L"abcdef");
  EXPECT_EQ(ce::RecordText(field), L"abc");
}

TEST(StorageManager, StoresAndPartitionsOfTheVolumes) {
  TempPanel panel;
  auto stores = Stores();
  ASSERT_EQ(stores.size(), 2u);  // the external media are not attached
  EXPECT_EQ(ce::RecordText(stores[0].szDeviceName), L"DSK1:");
  EXPECT_EQ(ce::RecordText(stores[0].szStoreName), L"MMC Card");
  // 1 GiB at 512 bytes per sector: 1073741824 / 512 = 2097152 sectors.
  EXPECT_EQ(stores[0].snNumSectors, (1024ull << 20) / 512);
  EXPECT_EQ(stores[0].dwBytesPerSector, 512u);
  EXPECT_EQ(stores[0].dwPartitionCount, 1u);
  EXPECT_EQ(ce::RecordText(stores[1].szDeviceName), L"DSK2:");
  EXPECT_EQ(ce::RecordText(stores[1].szStoreName), L"NAND Flash");

  // Lowercase "dsk2:" still opens DSK2:, so device names are matched without regard to case.
  Store nand(L"dsk2:");
  ASSERT_NE(nand.handle, ce::INVALID_HANDLE_VALUE);
  auto parts = Partitions(nand.handle);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(ce::RecordText(parts[0].szPartitionName), L"Part00");
  EXPECT_EQ(ce::RecordText(parts[0].szVolumeName), L"\\NANDFlash");
  EXPECT_EQ(ce::RecordText(parts[1].szVolumeName), L"\\RegPart");
  // Reads the record as raw bytes to check its little-endian layout. cbSize 296 is 0x0128, so
  // bytes 0 and 1 are 0x28 and 0x01. The volume name at 132 is UTF-16LE, giving '\\', 0, 'R'. The
  // low byte of dwAttributes at 288 carries the mounted flag.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&parts[1]);
  EXPECT_EQ(bytes[0], 296 & 0xFF);
  EXPECT_EQ(bytes[1], 296 >> 8);
  EXPECT_EQ(bytes[132], '\\');
  EXPECT_EQ(bytes[133], 0);
  EXPECT_EQ(bytes[134], 'R');
  EXPECT_EQ(bytes[288] & ce::PARTITION_ATTRIBUTE_MOUNTED, ce::PARTITION_ATTRIBUTE_MOUNTED);

  // An attached external medium is a removable store of its own, under a stable name.
  std::string usb = panel.root() + "/../usb";
  // The host folder is a sibling of the panel root, outside the panel's own files.
  std::filesystem::create_directories(usb);
  ce::AttachVolume(L"USB Disk", usb);
  stores = Stores();
  ASSERT_EQ(stores.size(), 3u);
  // The medium gets DSK5: although only two stores came before it, so a device number belongs to
  // the volume and not to the order of attachment. The notification tests rely on the same
  // numbers.
  EXPECT_EQ(ce::RecordText(stores[2].szDeviceName), L"DSK5:");
  EXPECT_EQ(ce::RecordText(stores[2].szStoreName), L"USB Disk");
  EXPECT_NE(stores[2].dwAttributes & ce::STORE_ATTRIBUTE_REMOVABLE, 0u);
  Store external(L"DSK5:");
  parts = Partitions(external.handle);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(ce::RecordText(parts[0].szVolumeName), L"\\USB Disk");

  ce::DetachVolume(L"\\USB Disk");
  EXPECT_EQ(Stores().size(), 2u);
  // The handle opened before the detach is still a handle but answers ERROR_NOT_READY. A new
  // OpenStore of the same device also gives ERROR_NOT_READY, not the ERROR_FILE_NOT_FOUND of an
  // unknown device.
  auto info = NewStoreInfo();
  EXPECT_FALSE(ce::GetStoreInfo(external.handle, &info));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_READY);
  EXPECT_EQ(ce::OpenStore(L"DSK5:"), ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_READY);
}

TEST(StorageManager, BoundByNameFromCoredll) {
  TempPanel panel;
  // Loads the library by name and resolves each export with GetProcAddressW. For the failure
  // message the name is narrowed one character at a time, which is enough for these ASCII names.
  ce::HMODULE coredll = ce::LoadLibraryW(L"coredll.dll");
  ASSERT_NE(coredll, nullptr);
  for (const wchar_t* name :
       {L"OpenStore", L"DismountStore", L"FormatStore", L"FindFirstStore", L"FindNextStore", L"FindCloseStore",
        L"GetStoreInfo", L"CreatePartition", L"CreatePartitionEx", L"DeletePartition", L"OpenPartition",
        L"MountPartition", L"DismountPartition", L"RenamePartition", L"SetPartitionAttributes", L"GetPartitionInfo",
        L"FormatPartition", L"FormatPartitionEx", L"FindFirstPartition", L"FindNextPartition",
        L"FindClosePartition", L"CreateMsgQueue", L"ReadMsgQueue", L"CloseMsgQueue", L"RequestDeviceNotifications",
        L"StopDeviceNotifications"})
    EXPECT_NE(ce::GetProcAddressW(coredll, name), nullptr) << std::string(name, name + std::wcslen(name));
  // Calls through the looked-up pointer, cast to the signature of ce::FindFirstStore, to show that
  // the export is the working function and not merely a present symbol.
  auto findFirst = reinterpret_cast<decltype(&ce::FindFirstStore)>(ce::GetProcAddressW(coredll, L"FindFirstStore"));
  auto info = NewStoreInfo();
  ce::HANDLE search = findFirst(&info);
  ASSERT_NE(search, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::RecordText(info.szStoreName), L"MMC Card");
  ce::FindCloseStore(search);
  ce::FreeLibrary(coredll);
}

// What the OS-image procedure does to the memory card.
TEST(StorageManager, MmcRepartitionLeavesAnEmptyMmcMemory) {
  TempPanel panel;
  // A file is placed in MMCMemory first, so the emptiness checks below prove that deleting removed
  // content.
  ce::testing::WriteHostFile(panel.HostPath(L"\\MMCMemory\\Vestrum\\config.xml"), "<x/>");
  std::wstring device = DeviceOf(L"MMC Card");
  ASSERT_FALSE(device.empty());
  Store store(device);
  ASSERT_NE(store.handle, ce::INVALID_HANDLE_VALUE);
  auto info = NewStoreInfo();
  ASSERT_TRUE(ce::GetStoreInfo(store.handle, &info));
  // Total sectors of the card, kept for sizing the second partition.
  const ce::SECTORNUM sectors = info.snNumSectors;

  // Each partition is dismounted and its handle closed before it is deleted by name. Deleting also
  // empties the host folder behind the volume.
  for (const auto& p : Partitions(store.handle)) {
    std::wstring name = ce::RecordText(p.szPartitionName);
    ce::HANDLE part = ce::OpenPartition(store.handle, name.c_str());
    ASSERT_NE(part, ce::INVALID_HANDLE_VALUE);
    EXPECT_TRUE(ce::DismountPartition(part));
    ce::CloseHandle(part);
    EXPECT_TRUE(ce::DeletePartition(store.handle, name.c_str()));
  }
  EXPECT_TRUE(Partitions(store.handle).empty());
  EXPECT_TRUE(HostFolderEmpty(panel.HostPath(L"\\MMCMemory")));

  // 8191 + (sectors - 8192) = sectors - 1, so exactly one sector stays free. With 2097152 sectors
  // the second partition gets 2088960.
  ASSERT_TRUE(ce::CreatePartitionEx(store.handle, L"Part00", ce::PART_DOS32, 8191));
  ASSERT_TRUE(ce::CreatePartitionEx(store.handle, L"Part01", ce::PART_DOS32, sectors - 8192));
  EXPECT_TRUE(HostFolderEmpty(panel.HostPath(L"\\MMCMemory")));
  ASSERT_TRUE(ce::GetStoreInfo(store.handle, &info));
  EXPECT_EQ(info.snFreeSectors, 1u);
  EXPECT_EQ(info.dwPartitionCount, 2u);
  // Only one partition is mounted, because the volume goes to Part00 alone.
  EXPECT_EQ(info.dwMountCount, 1u);

  // The table lasts: a fresh view of the panel (another process) reads the same.
  ce::Panel::SetCurrent(ce::Panel::Open(panel.root()));
  Store again(device);
  auto parts = Partitions(again.handle);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(ce::RecordText(parts[0].szPartitionName), L"Part00");
  EXPECT_EQ(parts[0].snNumSectors, 8191u);
  EXPECT_EQ(ce::RecordText(parts[0].szVolumeName), L"\\MMCMemory");  // the volume goes to the first
  EXPECT_EQ(parts[1].snNumSectors, sectors - 8192);
  EXPECT_EQ(ce::RecordText(parts[1].szVolumeName), L"");  // no folder left for the second
  EXPECT_EQ(parts[1].dwAttributes & ce::PARTITION_ATTRIBUTE_MOUNTED, 0u);
  EXPECT_EQ(parts[1].bPartType, ce::PART_DOS32);
  ce::Panel::SetCurrent(panel.shared());
}

TEST(StorageManager, Refusals) {
  TempPanel panel;
  Store mmc(L"DSK1:");
  auto info = NewStoreInfo();
  // 236 and 240 bytes are below the records' own sizes, so the calls that read them must fail with
  // ERROR_INVALID_PARAMETER.
  info.cbSize = 236;
  auto part = NewPartInfo();
  part.cbSize = 240;
  // Each case expects failure and the given last error; SCOPED_TRACE names the case in the failure
  // output.
  auto check = [](const char* what, bool ok, ce::DWORD error) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ce::GetLastError(), error);
  };
  check("unknown store", ce::OpenStore(L"DSK9:") != ce::INVALID_HANDLE_VALUE, ce::ERROR_FILE_NOT_FOUND);
  // SHC1: names a device that is not a store, and it gets the same error as an unknown name.
  check("a device is no store", ce::OpenStore(L"SHC1:") != ce::INVALID_HANDLE_VALUE, ce::ERROR_FILE_NOT_FOUND);
  check("short store record", ce::GetStoreInfo(mmc.handle, &info) != 0, ce::ERROR_INVALID_PARAMETER);
  check("short partition record", ce::FindFirstPartition(mmc.handle, &part) != ce::INVALID_HANDLE_VALUE,
        ce::ERROR_INVALID_PARAMETER);
  // The default MMC partition covers the whole card, so not even one more sector fits.
  check("no free sectors", ce::CreatePartition(mmc.handle, L"More", 1) != 0, ce::ERROR_DISK_FULL);
  // "part00" collides with Part00 because partition names compare without regard to case.
  check("name in use", ce::CreatePartition(mmc.handle, L"part00", 1) != 0, ce::ERROR_ALREADY_EXISTS);
  check("bad name", ce::CreatePartition(mmc.handle, L"a\\b", 1) != 0, ce::ERROR_INVALID_NAME);
  check("no such partition", ce::DeletePartition(mmc.handle, L"Part07") != 0, ce::ERROR_FILE_NOT_FOUND);
  check("no such partition to open", ce::OpenPartition(mmc.handle, L"Part07") != ce::INVALID_HANDLE_VALUE,
        ce::ERROR_FILE_NOT_FOUND);
  // An arbitrary value that was never returned as a store handle.
  check("not a store handle", ce::FormatStore(reinterpret_cast<ce::HANDLE>(0x5555)) != 0, ce::ERROR_INVALID_HANDLE);

  // An external medium's files are the host's: its partitions cannot be deleted or formatted.
  std::string usb = panel.root() + "/../usb";
  // A host file in the medium's folder, checked afterwards to show that the refused calls left it
  // untouched.
  ce::testing::WriteHostFile(usb + "/keep.txt", "mine");
  ce::AttachVolume(L"USB Disk", usb);
  Store external(L"DSK5:");
  check("delete on a medium", ce::DeletePartition(external.handle, L"Part00") != 0, ce::ERROR_ACCESS_DENIED);
  check("format a medium", ce::FormatStore(external.handle) != 0, ce::ERROR_ACCESS_DENIED);
  EXPECT_EQ(ce::testing::ReadHostFile(usb + "/keep.txt"), "mine");

  // Faults by function name.
  ce::InjectFault({"FindFirstPartition", ce::ERROR_GEN_FAILURE, 0, 1});
  auto good = NewPartInfo();
  check("injected", ce::FindFirstPartition(mmc.handle, &good) != ce::INVALID_HANDLE_VALUE, ce::ERROR_GEN_FAILURE);
  ce::HANDLE search = ce::FindFirstPartition(mmc.handle, &good);
  EXPECT_NE(search, ce::INVALID_HANDLE_VALUE);
  ce::FindClosePartition(search);
  ce::ClearInjectedFaults();
}

TEST(StorageManager, PartitionChanges) {
  TempPanel panel;
  // A file on the volume shows that rename and attribute changes keep content while format removes
  // it.
  ce::testing::WriteHostFile(panel.HostPath(L"\\MMCMemory\\a.txt"), "a");
  Store mmc(L"DSK1:");
  ce::HANDLE part = ce::OpenPartition(mmc.handle, L"Part00");
  ASSERT_NE(part, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(ce::RenamePartition(part, L"Main"));
  ASSERT_TRUE(ce::SetPartitionAttributes(part, ce::PARTITION_ATTRIBUTE_READONLY));
  auto info = NewPartInfo();
  ASSERT_TRUE(ce::GetPartitionInfo(part, &info));  // the handle follows the rename
  EXPECT_EQ(ce::RecordText(info.szPartitionName), L"Main");
  // The read-only flag is kept alongside the mounted flag, not in place of it.
  EXPECT_EQ(info.dwAttributes, ce::PARTITION_ATTRIBUTE_READONLY | ce::PARTITION_ATTRIBUTE_MOUNTED);
  EXPECT_EQ(ce::testing::ReadHostFile(panel.HostPath(L"\\MMCMemory\\a.txt")), "a");

  // Dismount drops the mounted flag and the volume name but keeps read-only; mounting again
  // restores \MMCMemory.
  ASSERT_TRUE(ce::DismountPartition(part));
  ASSERT_TRUE(ce::GetPartitionInfo(part, &info));
  EXPECT_EQ(info.dwAttributes, ce::PARTITION_ATTRIBUTE_READONLY);
  EXPECT_EQ(ce::RecordText(info.szVolumeName), L"");
  ASSERT_TRUE(ce::MountPartition(part));
  ASSERT_TRUE(ce::GetPartitionInfo(part, &info));
  EXPECT_EQ(ce::RecordText(info.szVolumeName), L"\\MMCMemory");

  // Formatting through the partition handle empties the host folder, a.txt included.
  ASSERT_TRUE(ce::FormatPartition(part));
  EXPECT_TRUE(HostFolderEmpty(panel.HostPath(L"\\MMCMemory")));
  ce::CloseHandle(part);
}

// ---- The NAND disk store ----

struct Nand {
  // Walks the stores and keeps the first that answers the information request.
  Nand() {
    // Opens each store and sends it IOCTL_DISK_VENDOR_INFO; stores that refuse are closed and
    // skipped. If none answers, handle stays INVALID_HANDLE_VALUE and blockSize stays 0, which
    // tests check before use.
    for (const auto& s : Stores()) {
      ce::HANDLE h = ce::OpenStore(ce::RecordText(s.szDeviceName).c_str());
      if (h == ce::INVALID_HANDLE_VALUE) continue;
      ce::NAND_IMAGE_REQUEST answer{};
      ce::DWORD returned = 0;
      if (ce::DeviceIoControl(h, ce::IOCTL_DISK_VENDOR_INFO, nullptr, 0, &answer, sizeof answer, &returned, nullptr)) {
        handle = h;
        blockSize = answer.blockSize;
        // The answer must report 12 bytes written; only its blockSize is kept.
        EXPECT_EQ(returned, 12u);
        return;
      }
      ce::CloseHandle(h);
    }
  }
  ~Nand() {
    if (handle != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(handle);
  }
  // Sends one block of an image. The request names the image type, the block index and the block
  // size, and the block travels in the output buffer. Returns the DeviceIoControl result, with the
  // error left in GetLastError.
  bool Write(ce::DWORD type, ce::DWORD index, std::vector<ce::BYTE> block) {
    ce::NAND_IMAGE_REQUEST r{type, index, blockSize};
    ce::DWORD returned = 0;
    return ce::DeviceIoControl(handle, ce::IOCTL_DISK_VENDOR_WRITE_IMAGE, &r, sizeof r, block.data(),
                               static_cast<ce::DWORD>(block.size()), &returned, nullptr);
  }
  // Ends the image of that type, with the index unused and left at 0. An image with no blocks is
  // ended by this call alone.
  bool End(ce::DWORD type) {
    ce::NAND_IMAGE_REQUEST r{type, 0, blockSize};
    ce::DWORD returned = 0;
    return ce::DeviceIoControl(handle, ce::IOCTL_DISK_VENDOR_END_IMAGE, &r, sizeof r, nullptr, 0, &returned, nullptr);
  }
  // Reads one block of blockSize bytes. Any failure returns an empty vector, which is what the
  // out-of-range check compares against.
  std::vector<ce::BYTE> Read(ce::DWORD type, ce::DWORD index) {
    ce::NAND_IMAGE_REQUEST r{type, index, blockSize};
    std::vector<ce::BYTE> block(blockSize);
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(handle, ce::IOCTL_DISK_VENDOR_READ_IMAGE, &r, sizeof r, block.data(), blockSize,
                             &returned, nullptr))
      return {};
    return block;
  }
  ce::HANDLE handle = ce::INVALID_HANDLE_VALUE;
  ce::DWORD blockSize = 0;
};

// Builds deterministic bytes from (i*7 + seed) ^ (i >> 8), cut to a byte. The shift changes every
// 256 bytes, so runs at equal offsets differ: seed 1 gives byte 0 = 1 and byte 256 = (1793 ^ 1) &
// 0xFF = 0. Different seeds keep images apart.
std::vector<ce::BYTE> Pattern(std::size_t size, int seed) {
  std::vector<ce::BYTE> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<ce::BYTE>((i * 7 + seed) ^ (i >> 8));
  return out;
}

// Parameterized by the NAND block size set in the panel config.
class NandStore : public ::testing::TestWithParam<ce::DWORD> {};

TEST_P(NandStore, ReadsBackWhatWasWritten) {
  auto config = ce::PanelConfig::Default();
  config.nandBlockSize = GetParam();
  TempPanel panel(config);
  Nand nand;
  ASSERT_NE(nand.handle, ce::INVALID_HANDLE_VALUE);
  ASSERT_EQ(nand.blockSize, GetParam());
  const ce::DWORD bs = nand.blockSize;

  for (ce::DWORD type : {ce::NAND_IMAGE_EBOOT, ce::NAND_IMAGE_NK}) {
    SCOPED_TRACE(type);
    // Five blocks of pattern for each image type, seeded by the type so the two images differ.
    auto image = Pattern(5 * bs, static_cast<int>(type));
    for (ce::DWORD i = 0; i < 5; ++i)
      ASSERT_TRUE(nand.Write(type, i, std::vector<ce::BYTE>(image.begin() + i * bs, image.begin() + (i + 1) * bs)));
    ASSERT_TRUE(nand.End(type));
    // The boot loader's region reads with the driver's record ahead of the image.
    std::vector<ce::BYTE> flash;
    if (type == ce::NAND_IMAGE_EBOOT) {
      // The record starts with "NANDBOOT" and a 4-byte little-endian image length, padded to
      // NAND_EBOOT_RECORD_SIZE with 0xFF. 5 * 2048 = 10240 = 0x2800 gives 0x00, 0x28, 0, 0. Only
      // two bytes are set, which holds lengths below 65536.
      const char length[4] = {static_cast<char>((5 * bs) & 0xFF), static_cast<char>((5 * bs) >> 8), 0, 0};
      flash.assign(ce::NAND_EBOOT_RECORD_SIZE, 0xFF);
      std::copy_n("NANDBOOT", 8, flash.begin());
      std::copy_n(length, 4, flash.begin() + 8);
    }
    flash.insert(flash.end(), image.begin(), image.end());
    // Rounds up to whole blocks and always adds at least one more. An NK image of exactly 5 blocks
    // is therefore compared over 6, the last all 0xFF.
    flash.resize((flash.size() / bs + 1) * bs, 0xFF);  // erased flash past the image
    for (ce::DWORD i = 0; i < flash.size() / bs; ++i)
      EXPECT_EQ(nand.Read(type, i), std::vector<ce::BYTE>(flash.begin() + i * bs, flash.begin() + (i + 1) * bs)) << i;
  }
  // The host files hold just the images, 5 blocks each, without the boot record.
  EXPECT_EQ(ce::testing::ReadHostFile(panel.root() + "/dev/eboot.nb0").size(), 5u * bs);
  EXPECT_EQ(ce::testing::ReadHostFile(panel.root() + "/dev/nk.nb0").size(), 5u * bs);
  // The first block past the record and the boot loader region is out of range, giving an empty
  // read and ERROR_INVALID_PARAMETER.
  EXPECT_EQ(nand.Read(ce::NAND_IMAGE_EBOOT, (ce::NAND_EBOOT_RECORD_SIZE + ce::NAND_EBOOT_REGION) / bs),
            std::vector<ce::BYTE>{});
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
}

// Runs the suite with 2048 and with 512, as separate cases.
INSTANTIATE_TEST_SUITE_P(BlockSizes, NandStore, ::testing::Values(2048u, 512u));

TEST(NandStore, InterruptedAndMalformedWrites) {
  TempPanel panel;
  Nand nand;
  ASSERT_NE(nand.handle, ce::INVALID_HANDLE_VALUE);
  const ce::DWORD bs = nand.blockSize;
  auto old = Pattern(2 * bs, 1);
  // An old two-block NK image, ended, which is then partly overwritten.
  ASSERT_TRUE(nand.Write(ce::NAND_IMAGE_NK, 0, {old.begin(), old.begin() + bs}));
  ASSERT_TRUE(nand.Write(ce::NAND_IMAGE_NK, 1, {old.begin() + bs, old.end()}));
  ASSERT_TRUE(nand.End(ce::NAND_IMAGE_NK));

  // The store writes in place: a new image that fails half way leaves its first block over the
  // previous image, and no file of its own.
  ASSERT_TRUE(nand.Write(ce::NAND_IMAGE_NK, 0, Pattern(bs, 9)));
  // This fault key makes the next block write fail once with ERROR_WRITE_FAULT.
  ce::InjectFault({"DSK2:0x72044", ce::ERROR_WRITE_FAULT, 0, 1});
  EXPECT_FALSE(nand.Write(ce::NAND_IMAGE_NK, 1, Pattern(bs, 9)));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_WRITE_FAULT);
  ce::ClearInjectedFaults();
  EXPECT_FALSE(nand.Write(ce::NAND_IMAGE_NK, 3, Pattern(bs, 9)));  // blocks come in order
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(nand.Write(ce::NAND_IMAGE_NK, 1, Pattern(bs - 1, 9)));  // whole blocks only
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  // Block 0 holds the new data and block 1 still the old, so nothing was rolled back.
  EXPECT_EQ(nand.Read(ce::NAND_IMAGE_NK, 0), Pattern(bs, 9));
  EXPECT_EQ(nand.Read(ce::NAND_IMAGE_NK, 1), std::vector<ce::BYTE>(old.begin() + bs, old.end()));
  // Closed by hand and reset, so the destructor does not close it again. Then /dev is searched for
  // leftover files whose names contain "writing".
  ce::CloseHandle(nand.handle);
  nand.handle = ce::INVALID_HANDLE_VALUE;
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(panel.root() + "/dev"))
    if (e.path().filename().string().find("writing") != std::string::npos) left.push_back(e.path().string());
  EXPECT_TRUE(left.empty());

  // An empty image: no block, one end-of-image request.
  Nand again;
  // An end with no writes leaves an empty nk.nb0 and a first block of erased 0xFF.
  ASSERT_TRUE(again.End(ce::NAND_IMAGE_NK));
  EXPECT_EQ(ce::testing::ReadHostFile(panel.root() + "/dev/nk.nb0"), "");
  EXPECT_EQ(again.Read(ce::NAND_IMAGE_NK, 0), std::vector<ce::BYTE>(bs, 0xFF));

  // An image larger than its region.
  for (ce::DWORD i = 0; i < ce::NAND_EBOOT_REGION / bs; ++i) ASSERT_TRUE(again.Write(ce::NAND_IMAGE_EBOOT, i, Pattern(bs, 2)));
  EXPECT_FALSE(again.Write(ce::NAND_IMAGE_EBOOT, ce::NAND_EBOOT_REGION / bs, Pattern(bs, 2)));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DISK_FULL);
}

TEST(NandStore, OtherStoresDoNotAnswerAndNoneWithoutTheFlash) {
  {
    TempPanel panel;
    Store mmc(L"DSK1:");
    ce::NAND_IMAGE_REQUEST answer{};
    ce::DWORD returned = 0;
    // The MMC store is not the NAND disk and refuses the info request with ERROR_NOT_SUPPORTED.
    EXPECT_FALSE(ce::DeviceIoControl(mmc.handle, ce::IOCTL_DISK_VENDOR_INFO, nullptr, 0, &answer, 12, &returned, nullptr));
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_NOT_SUPPORTED);
  }
  auto config = ce::PanelConfig::Default();
  // A panel without the NANDFlash volume has no store that answers, so Nand finds none.
  std::erase_if(config.volumes, [](const ce::VolumeConfig& v) { return v.name == L"NANDFlash"; });
  TempPanel panel(config);
  Nand nand;
  EXPECT_EQ(nand.handle, ce::INVALID_HANDLE_VALUE);
}

}  // namespace
