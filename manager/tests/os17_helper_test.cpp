// The decisions of a restore across image 17: which way a repository's image crosses it from the
// installed one, and the repartition of the memory card before an older image goes in, on a real
// panel's storage manager.
#include <gtest/gtest.h>

#include "OrvaUtils/KeyHandle.h"
#include "WinCeOsImage17Helper.h"
#include "manager_fixture.h"

namespace {

using manager_testing::ManagerTest;
using Crossing = WinCeOsImage17Helper::Crossing;

// Tests WinCeOsImage17Helper in two ways: Classify, through a table of installed and repository
// image names, and RepartitionMmc, on a fixture panel whose card is then read back through the
// storage-manager calls. In the table, only rows with the code 4613027C on both sides cross. Below
// 17 going to 17 or above is kUpgrade, 17 or above going below is kDowngrade, and malformed names
// give kNeither. Os17PanelTest adds Partitions, which finds the store named "MMC Card" and lists
// its partitions. The repartition tests seed the registry profile and a card file, or arm panel
// faults, before the call and inspect the panel afterwards.
TEST(WinCeOsImage17HelperTest, Crossings) {
  const struct {
    const wchar_t* installed;
    const wchar_t* repository;
    Crossing crossing;
  } rows[] = {
      {L"4613027C.16", L"4613027C.17", WinCeOsImage17Helper::kUpgrade},
      {L"4613027C.14", L"4613027C.20", WinCeOsImage17Helper::kUpgrade},
      {L"4613027C.17", L"4613027C.17", WinCeOsImage17Helper::kNeither},
      {L"4613027C.16", L"4613027C.15", WinCeOsImage17Helper::kNeither},
      {L"4613027C.18", L"4613027C.17", WinCeOsImage17Helper::kNeither},
      {L"4613027C.17", L"4613027C.16", WinCeOsImage17Helper::kDowngrade},
      {L"4613027C.19", L"4613027C.12", WinCeOsImage17Helper::kDowngrade},
      // Another firmware code, on either side or both: the card keeps its format.
      {L"4613027D.16", L"4613027D.17", WinCeOsImage17Helper::kNeither},
      {L"4613027C.16", L"4613027D.17", WinCeOsImage17Helper::kNeither},
      {L"5000001A.17", L"4613027C.16", WinCeOsImage17Helper::kNeither},
      // What is not a version crosses nothing (and does not throw).
      {L"<unknown>", L"4613027C.17", WinCeOsImage17Helper::kNeither},
      {L"4613027C.17", L"4613027C", WinCeOsImage17Helper::kNeither},
      {L"4613027C.16", L"", WinCeOsImage17Helper::kNeither},
  };
  // The failure message names the row; each wchar_t is narrowed to a char one by one, which holds
  // for these ASCII names.
  for (const auto& row : rows)
    EXPECT_EQ(WinCeOsImage17Helper::Classify(row.installed, row.repository), row.crossing)
        << std::string(row.installed, row.installed + wcslen(row.installed)) << " -> "
        << std::string(row.repository, row.repository + wcslen(row.repository));
}

class Os17PanelTest : public ManagerTest {
 protected:
  static constexpr const wchar_t* kProfile = L"SYSTEM\\StorageManager\\Profiles\\MMC";
  // Returns each partition's name and sector count in enumeration order, and sets storeSectors to
  // the whole store's size.
  std::vector<std::pair<std::wstring, ce::SECTORNUM>> Partitions(ce::SECTORNUM& storeSectors) {
    std::vector<std::pair<std::wstring, ce::SECTORNUM>> out;
    ce::STOREINFO store{};
    store.cbSize = sizeof store;
    ce::HANDLE search = ce::FindFirstStore(&store);
    std::wstring device;
    // The condition checks device.empty() first, so once the card matches, FindNextStore is not
    // called again and store still describes the card.
    do {
      if (ce::RecordText(store.szStoreName) == L"MMC Card") device = ce::RecordText(store.szDeviceName);
    } while (device.empty() && ce::FindNextStore(search, &store));
    ce::FindCloseStore(search);
    // Read after the search so the size is the matched card's.
    storeSectors = store.snNumSectors;
    ce::HANDLE opened = ce::OpenStore(device.c_str());
    ce::PARTINFO info{};
    info.cbSize = sizeof info;
    ce::HANDLE parts = ce::FindFirstPartition(opened, &info);
    // A store with no partitions gives an invalid handle, leaving out empty.
    if (parts != ce::INVALID_HANDLE_VALUE) {
      do out.emplace_back(ce::RecordText(info.szPartitionName), info.snNumSectors);
      while (ce::FindNextPartition(parts, &info));
      ce::FindClosePartition(parts);
    }
    ce::CloseHandle(opened);
    return out;
  }
};

TEST_F(Os17PanelTest, RepartitionEmptiesTheCardAndItsProfile) {
  {
    OrvaUtils::Registry::KeyHandle profile(ce::HKEY_LOCAL_MACHINE, kProfile, 0);
    OrvaUtils::Registry::SetDword(profile, L"AutoFormat", 1);
    OrvaUtils::Registry::SetString(profile, L"DefaultFileSystem", L"FATFS");
    OrvaUtils::Registry::SetString(profile, L"Dll", L"fatfsd.dll");
    OrvaUtils::Registry::SetString(profile, L"Folder", L"MMCMemory");
    OrvaUtils::Registry::KeyHandle table(ce::HKEY_LOCAL_MACHINE, std::wstring(kProfile) + L"\\PartitionTable", 0);
    OrvaUtils::Registry::SetDword(table, L"PartitionType", 11);
  }
  // A project file on the old card that the repartition must remove.
  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\Project\\main.prj"), "project");

  ASSERT_TRUE(WinCeOsImage17Helper::RepartitionMmc());
  ce::SECTORNUM sectors = 0;
  const auto partitions = Partitions(sectors);
  ASSERT_EQ(partitions.size(), 2u);
  // Part00 holds 8191 sectors and Part01 the store less 8192; for example, a 1,000,000-sector
  // store gives Part01 991,808.
  EXPECT_EQ(partitions[0], (std::pair<std::wstring, ce::SECTORNUM>{L"Part00", 8191}));
  EXPECT_EQ(partitions[1], (std::pair<std::wstring, ce::SECTORNUM>{L"Part01", sectors - 8192}));
  EXPECT_FALSE(Exists(L"\\MMCMemory\\Project\\main.prj"));
  EXPECT_TRUE(Exists(L"\\MMCMemory")) << "the first partition holds the card's folder again";
  for (const wchar_t* value : {L"AutoFormat", L"DefaultFileSystem", L"Dll"})
    EXPECT_FALSE(OrvaUtils::Registry::ValueExists(ce::HKEY_LOCAL_MACHINE, kProfile, value));
  // Folder survives while the three format values and the PartitionTable subkey go.
  EXPECT_TRUE(OrvaUtils::Registry::ValueExists(ce::HKEY_LOCAL_MACHINE, kProfile, L"Folder"));
  EXPECT_FALSE(OrvaUtils::Registry::KeyExists(ce::HKEY_LOCAL_MACHINE, std::wstring(kProfile) + L"\\PartitionTable"));
}

TEST_F(Os17PanelTest, RepartitionStopsWhereTheStorageManagerFails) {
  ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\kept.txt"), "kept");
  // Each function in turn fails before anything is deleted; the config is reread each pass, so
  // only the current function's fault is armed.
  for (const char* function : {"OpenStore", "GetStoreInfo"}) {
    ce::PanelConfig config = *panel_.panel().Config();
    config.faults = {{function, 5, 0, -1}};
    panel_.panel().UpdateConfig(config);
    EXPECT_FALSE(WinCeOsImage17Helper::RepartitionMmc()) << function;
    EXPECT_TRUE(Exists(L"\\MMCMemory\\kept.txt")) << function << ": nothing deleted";
  }
  ce::PanelConfig config = *panel_.panel().Config();
  // A failure at the partition-creation step also makes RepartitionMmc return false.
  config.faults = {{"CreatePartitionEx", 112, 0, -1}};
  panel_.panel().UpdateConfig(config);
  EXPECT_FALSE(WinCeOsImage17Helper::RepartitionMmc());
}

}  // namespace
