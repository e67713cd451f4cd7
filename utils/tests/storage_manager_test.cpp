// The storage-manager binding: all 21 names resolved from "coredll.dll" in order, arguments and
// results handed through unchanged, the library released with the binding, and a process-wide
// instance that a failed construction does not leave behind.
#include "OrvaUtils/StorageManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/modules.h"

namespace {

using OrvaUtils::LoadLibraryException;
using OrvaUtils::StorageManager;

// Copies the default panel configuration and changes only the coredll.dll entry. `missing` makes
// the library fail to load, and `missingExports` lists the names whose lookup fails. Every other
// library keeps its defaults.
ce::PanelConfig WithCoredll(bool missing, std::vector<std::string> missingExports) {
  auto config = ce::PanelConfig::Default();
  for (auto& library : config.libraries) {
    if (library.name != L"coredll.dll") continue;
    library.missing = missing;
    library.missingExports = std::move(missingExports);
  }
  return config;
}

// Returns the LoadLibraryException message. Any other exception type propagates to the test. "no
// exception" comes back when construction succeeds, so comparing against an expected message still
// fails visibly.
std::wstring ConstructionError(const std::function<void()>& construct) {
  try {
    construct();
  } catch (const LoadLibraryException& e) {
    return e.GetMessage();
  }
  return L"no exception";
}

// Sets cbSize before the first call. When no search handle is opened, it returns an empty list
// without closing anything. The do-while stores each filled record before asking for the next one,
// reusing `info`, and the close is checked only for a search that was actually opened.
std::vector<ce::PARTINFO> Partitions(const StorageManager& sm, ce::HANDLE store) {
  std::vector<ce::PARTINFO> out;
  ce::PARTINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = sm.FindFirstPartition(store, &info);
  if (search == ce::INVALID_HANDLE_VALUE) return out;
  do out.push_back(info);
  while (sm.FindNextPartition(search, &info));
  EXPECT_TRUE(sm.FindClosePartition(search));
  return out;
}

TEST(StorageManagerBinding, InstanceIsRetriedAfterAFailedConstruction) {
  {
    ce::testing::TempPanel panel(WithCoredll(false, {"FindClosePartition"}));
    // Instance is called twice while FindClosePartition is missing. Both calls throw the same
    // message, so a failed construction is not kept and the second call tries again.
    EXPECT_EQ(ConstructionError([] { StorageManager::Instance(); }), L"Get address of FindClosePartition failed");
    EXPECT_EQ(ConstructionError([] { StorageManager::Instance(); }), L"Get address of FindClosePartition failed");
    // Zero references remain, so the failed attempts released the library they had loaded.
    EXPECT_EQ(ce::LoadedLibraryReferences(L"coredll.dll"), 0);
  }
  // The failing panel has gone out of scope. Under the default one, Instance now succeeds, returns
  // the same object on every call and holds a single library reference.
  ce::testing::TempPanel panel;
  StorageManager& sm = StorageManager::Instance();
  EXPECT_EQ(&StorageManager::Instance(), &sm);
  EXPECT_EQ(ce::LoadedLibraryReferences(L"coredll.dll"), 1);
  ce::STOREINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = sm.FindFirstStore(&info);
  ASSERT_NE(search, ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::RecordText(info.szStoreName), L"MMC Card");
  EXPECT_TRUE(sm.FindCloseStore(search));
}

TEST(StorageManagerBinding, EveryNameIsResolvedInOrder) {
  ce::testing::TempPanel panel;
  // The process-wide instance may hold a reference of its own.
  const int before = ce::LoadedLibraryReferences(L"coredll.dll");
  // Each name in the table, missing alone, is the one reported; with two missing, the earlier one.
  for (std::size_t i = 0; i < StorageManager::kEntryCount; ++i) {
    // Converted to UTF-8 because the panel configuration lists missing exports as narrow strings.
    std::string name = OrvaUtils::WideToUtf8(StorageManager::kEntryNames[i]);
    std::vector<std::string> missing = {name};
    // The last entry has no successor, so only that entry is removed.
    if (i + 1 < StorageManager::kEntryCount)
      missing.push_back(OrvaUtils::WideToUtf8(StorageManager::kEntryNames[i + 1]));
    panel.panel().UpdateConfig(WithCoredll(false, missing));
    EXPECT_EQ(ConstructionError([] { StorageManager sm; }),
              L"Get address of " + std::wstring(StorageManager::kEntryNames[i]) + L" failed");
    // After each failure the count returns to `before`, showing that a construction that throws
    // partway through releases the library.
    EXPECT_EQ(ce::LoadedLibraryReferences(L"coredll.dll"), before) << name;
  }
  // When the whole library is missing, the load failure is reported instead of an export name.
  panel.panel().UpdateConfig(WithCoredll(true, {}));
  EXPECT_EQ(ConstructionError([] { StorageManager sm; }), L"Load coredll.dll failed");

  panel.panel().UpdateConfig(WithCoredll(false, {}));
  {
    StorageManager sm;
    // A live local binding adds exactly one reference, and its destructor removes it.
    EXPECT_EQ(ce::LoadedLibraryReferences(L"coredll.dll"), before + 1);
  }
  EXPECT_EQ(ce::LoadedLibraryReferences(L"coredll.dll"), before) << "released with the binding";
}

// The memory-card repartition of the OS-image procedure, done entirely through the binding.
TEST(StorageManagerBinding, CallsReachThePlatformFunctions) {
  ce::testing::TempPanel panel;
  ce::testing::WriteHostFile(panel.HostPath(L"\\MMCMemory\\keep.txt"), "x");
  StorageManager sm;

  // Failures come back as the platform answers them.
  ce::SetLastError(0);
  // Clearing the last error first means ERROR_FILE_NOT_FOUND can only have come from this
  // OpenStore call on an unknown device.
  EXPECT_EQ(sm.OpenStore(L"DSK9:"), ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_FILE_NOT_FOUND);

  std::wstring device;
  ce::STOREINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = sm.FindFirstStore(&info);
  ASSERT_NE(search, ce::INVALID_HANDLE_VALUE);
  // Keeps the device name of the store called "MMC Card". When enumeration runs out, FindNextStore
  // returns false and leaves ERROR_NO_MORE_ITEMS.
  do
    if (ce::RecordText(info.szStoreName) == L"MMC Card") device = ce::RecordText(info.szDeviceName);
  while (sm.FindNextStore(search, &info));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(sm.FindCloseStore(search));
  ASSERT_EQ(device, L"DSK1:");

  ce::HANDLE store = sm.OpenStore(device.c_str());
  ASSERT_NE(store, ce::INVALID_HANDLE_VALUE);
  ASSERT_TRUE(sm.GetStoreInfo(store, &info));
  // The store size is read before repartitioning because it sizes the second partition below.
  const ce::SECTORNUM sectors = info.snNumSectors;
  auto parts = Partitions(sm, store);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(ce::RecordText(parts[0].szVolumeName), L"\\MMCMemory");

  std::wstring name = ce::RecordText(parts[0].szPartitionName);
  ce::HANDLE part = sm.OpenPartition(store, name.c_str());
  ASSERT_NE(part, ce::INVALID_HANDLE_VALUE);
  // The partition is dismounted and its handle closed before it is deleted.
  EXPECT_TRUE(sm.DismountPartition(part));
  ce::CloseHandle(part);
  EXPECT_TRUE(sm.DeletePartition(store, name.c_str()));
  EXPECT_TRUE(Partitions(sm, store).empty());

  // The two partitions take 8191 + (sectors - 8192) = sectors - 1 sectors. For example, with
  // 100000 sectors that is 8191 + 91808 = 99999. This leaves one free sector, so the 2-sector
  // request fails with ERROR_DISK_FULL.
  ASSERT_TRUE(sm.CreatePartitionEx(store, L"Part00", ce::PART_DOS32, 8191));
  ASSERT_TRUE(sm.CreatePartitionEx(store, L"Part01", ce::PART_DOS32, sectors - 8192));
  EXPECT_FALSE(sm.CreatePartition(store, L"Part02", 2)) << "one sector is left";
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DISK_FULL);
  ASSERT_TRUE(sm.GetStoreInfo(store, &info));
  EXPECT_EQ(info.snFreeSectors, 1u);
  parts = Partitions(sm, store);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(ce::RecordText(parts[0].szPartitionName), L"Part00");
  EXPECT_EQ(parts[0].snNumSectors, 8191u);
  EXPECT_EQ(parts[0].bPartType, ce::PART_DOS32);
  EXPECT_EQ(parts[1].snNumSectors, sectors - 8192);

  // Renames through the partition handle and reads the name back. A null info pointer is refused
  // with ERROR_INVALID_PARAMETER.
  part = sm.OpenPartition(store, L"Part01");
  ASSERT_NE(part, ce::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(sm.RenamePartition(part, L"Data"));
  ce::PARTINFO partInfo{};
  partInfo.cbSize = sizeof partInfo;
  ASSERT_TRUE(sm.GetPartitionInfo(part, &partInfo));
  EXPECT_EQ(ce::RecordText(partInfo.szPartitionName), L"Data");
  EXPECT_FALSE(sm.GetPartitionInfo(part, nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);
  ce::CloseHandle(part);
  ce::CloseHandle(store);
}

}  // namespace
