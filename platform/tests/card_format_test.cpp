// The memory card's file-system format across boots: images from number 17 on read only the newer
// format, older images only the older one. A card the booting image cannot read is formatted when
// the storage profile says so ("\MMCMemory" comes up empty), else left unmounted; partitions made
// while the profile names no file system are in the older format.
#include <gtest/gtest.h>

#include "ce/ce.h"
#include "panel/os_image.h"
#include "ce_testing.h"
#include "panel/control.h"

namespace {

const wchar_t* const kProfile = L"SYSTEM\\StorageManager\\Profiles\\MMC";

class CardFormatTest : public ::testing::Test {
 protected:
  CardFormatTest() {
    SetProfile(true, true);
    Boot(16);
  }
  ~CardFormatTest() override { ce::EndAllPanelProcesses(); }

  static void SetValue(const wchar_t* path, const wchar_t* name, ce::DWORD type, const void* data, ce::DWORD size) {
    ce::HKEY key = nullptr;
    ce::DWORD disposition = 0;
    ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, &disposition),
              ce::ERROR_SUCCESS);
    ce::RegSetValueExW(key, name, 0, type, static_cast<const ce::BYTE*>(data), size);
    ce::RegCloseKey(key);
  }
  static void SetText(const wchar_t* path, const wchar_t* name, const std::wstring& text) {
    std::u16string units(text.begin(), text.end());
    SetValue(path, name, ce::REG_SZ, units.c_str(), static_cast<ce::DWORD>((units.size() + 1) * 2));
  }
  // The profile's "AutoFormat" and "DefaultFileSystem", present or deleted.
  static void SetProfile(bool autoFormat, bool fileSystem) {
    const ce::DWORD one = 1;
    SetValue(kProfile, L"AutoFormat", ce::REG_DWORD, &one, 4);
    SetText(kProfile, L"DefaultFileSystem", L"FATFS");
    ce::HKEY key = nullptr;
    ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kProfile, 0, 0, &key);
    if (!autoFormat) ce::RegDeleteValueW(key, L"AutoFormat");
    if (!fileSystem) ce::RegDeleteValueW(key, L"DefaultFileSystem");
    ce::RegCloseKey(key);
  }
  // The kernel of that number in the NAND, recorded as the running image, and a boot.
  void Boot(std::uint32_t number) {
    const ce::OsImageIdentity image{"4613027C", number, 1};
    ce::WriteNandImage(panel_.panel(), ce::NAND_IMAGE_NK, ce::MakeOsImage(ce::OsImageKind::kKernel, image, 4096));
    SetText(L"ORVA", L"Version", ce::OsImageVersionText(image));
    ce::BootPanel();
  }
  bool Exists(const wchar_t* path) { return ce::GetFileAttributesW(path) != ce::INVALID_FILE_ATTRIBUTES; }
  void Put(const wchar_t* path) { ce::testing::WriteHostFile(panel_.HostPath(path), "content"); }
  std::string BootLog() { return ce::testing::ReadHostFile(panel_.panel().RunDir() + "/boot.log"); }
  // The card's partitions deleted and one made again, as a repartition does.
  void Repartition() {
    ce::HANDLE store = ce::OpenStore(L"DSK1:");
    ASSERT_NE(store, ce::INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ce::FormatStore(store));
    ASSERT_TRUE(ce::CreatePartitionEx(store, L"Part00", ce::PART_DOS32, 8191));
    ce::CloseHandle(store);
  }

  ce::testing::TempPanel panel_;
};

TEST_F(CardFormatTest, AnImageThatCannotReadTheCardFormatsIt) {
  Put(L"\\MMCMemory\\Project\\main.prj");
  Boot(16);
  EXPECT_TRUE(Exists(L"\\MMCMemory\\Project\\main.prj")) << "the same image reads its own card";
  Boot(17);
  EXPECT_FALSE(Exists(L"\\MMCMemory\\Project\\main.prj"));
  EXPECT_TRUE(Exists(L"\\MMCMemory"));
  EXPECT_NE(BootLog().find("card: Part00 (\\MMCMemory) in the format of images below 17: formatted in the format of "
                           "images from 17 on as the storage profile MMC says"),
            std::string::npos)
      << BootLog();
  Put(L"\\MMCMemory\\new.txt");
  Boot(18);
  EXPECT_TRUE(Exists(L"\\MMCMemory\\new.txt")) << "a newer image reads the newer format";
  Boot(16);
  EXPECT_FALSE(Exists(L"\\MMCMemory\\new.txt")) << "and an older one does not";
}

TEST_F(CardFormatTest, PartitionsMadeWithoutTheProfilesFileSystemAreInTheOlderFormat) {
  Boot(17);
  SetProfile(true, false);
  Repartition();
  Put(L"\\MMCMemory\\Vestrum\\Vestrum.exe");
  Boot(16);
  EXPECT_TRUE(Exists(L"\\MMCMemory\\Vestrum\\Vestrum.exe"));

  // Made with the profile of an image from 17 on, the card is lost to the older image.
  Boot(17);
  SetProfile(true, true);
  Repartition();
  Put(L"\\MMCMemory\\Vestrum\\Vestrum.exe");
  Boot(16);
  EXPECT_FALSE(Exists(L"\\MMCMemory\\Vestrum\\Vestrum.exe"));
}

TEST_F(CardFormatTest, WithoutAutoFormatTheCardIsNotMounted) {
  SetProfile(false, true);
  Boot(17);
  EXPECT_NE(BootLog().find("not readable, left unmounted"), std::string::npos) << BootLog();
  ce::HANDLE store = ce::OpenStore(L"DSK1:");
  ce::PARTINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = ce::FindFirstPartition(store, &info);
  ASSERT_NE(search, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(info.dwAttributes & ce::PARTITION_ATTRIBUTE_MOUNTED, 0u);
  EXPECT_EQ(ce::RecordText(info.szVolumeName), L"");
  ce::FindClosePartition(search);
  ce::CloseHandle(store);
}

}  // namespace
