/*
 * Binds a fixed table of storage and partition entry points from one library and forwards calls to
 * them. The constructor looks up every name in kEntryNames with Library().GetProcAddress and
 * stores the results in entries_, so position i of the Slot enum, entries_ and kEntryNames all
 * refer to the same function. Each public method picks its slot with Entry<slot, type>(), typed as
 * the same-named ce function, and passes its arguments and the result through unchanged. Instance
 * hands out one shared object, built on first use.
 */
#include "OrvaUtils/StorageManager.h"

namespace OrvaUtils {

namespace {

// Enumerator values are indices: kOpenStore is 0 and kFindClosePartition is 20. A new entry point
// needs an enumerator here and its name at the same position in kEntryNames; a mismatch makes a
// wrapper call a different function.
enum Slot : std::size_t {
  kOpenStore,
  kDismountStore,
  kFormatStore,
  kFindFirstStore,
  kFindNextStore,
  kFindCloseStore,
  kGetStoreInfo,
  kCreatePartition,
  kCreatePartitionEx,
  kDeletePartition,
  kOpenPartition,
  kMountPartition,
  kDismountPartition,
  kRenamePartition,
  kSetPartitionAttributes,
  kGetPartitionInfo,
  kFormatPartition,
  kFormatPartitionEx,
  kFindFirstPartition,
  kFindNextPartition,
  kFindClosePartition,
};

}  // namespace

// Order matches Slot, e.g. index 7 is "CreatePartition", the name bound for kCreatePartition = 7.
const std::array<const wchar_t*, StorageManager::kEntryCount> StorageManager::kEntryNames = {
    L"OpenStore", L"DismountStore", L"FormatStore", L"FindFirstStore", L"FindNextStore", L"FindCloseStore",
    L"GetStoreInfo", L"CreatePartition", L"CreatePartitionEx", L"DeletePartition", L"OpenPartition",
    L"MountPartition", L"DismountPartition", L"RenamePartition", L"SetPartitionAttributes", L"GetPartitionInfo",
    L"FormatPartition", L"FormatPartitionEx", L"FindFirstPartition", L"FindNextPartition", L"FindClosePartition",
};

// C++ runs the constructor of a function-local static once, even when several threads make the
// first call together; later calls return the same object.
StorageManager& StorageManager::Instance() {
  // A throwing constructor leaves the static uninitialised, so the next call constructs again.
  static StorageManager instance;
  return instance;
}

StorageManager::StorageManager() : LibraryBinding(kLibrary) {
  // All names are resolved here, once, and each lookup result is stored without a check, so a
  // wrapper call does no name search.
  for (std::size_t i = 0; i < kEntryCount; ++i) entries_[i] = Library().GetProcAddress(kEntryNames[i]);
}

// Like every wrapper below: const, no state of its own, and failure is reported only by the
// library's own return value, here the returned handle.
ce::HANDLE StorageManager::OpenStore(ce::LPCWSTR deviceName) const {
  return Entry<kOpenStore, decltype(ce::OpenStore)>()(deviceName);
}
ce::BOOL StorageManager::DismountStore(ce::HANDLE store) const {
  return Entry<kDismountStore, decltype(ce::DismountStore)>()(store);
}
ce::BOOL StorageManager::FormatStore(ce::HANDLE store) const {
  return Entry<kFormatStore, decltype(ce::FormatStore)>()(store);
}
ce::HANDLE StorageManager::FindFirstStore(ce::STOREINFO* info) const {
  return Entry<kFindFirstStore, decltype(ce::FindFirstStore)>()(info);
}
ce::BOOL StorageManager::FindNextStore(ce::HANDLE search, ce::STOREINFO* info) const {
  return Entry<kFindNextStore, decltype(ce::FindNextStore)>()(search, info);
}
ce::BOOL StorageManager::FindCloseStore(ce::HANDLE search) const {
  return Entry<kFindCloseStore, decltype(ce::FindCloseStore)>()(search);
}
ce::BOOL StorageManager::GetStoreInfo(ce::HANDLE store, ce::STOREINFO* info) const {
  return Entry<kGetStoreInfo, decltype(ce::GetStoreInfo)>()(store, info);
}
ce::BOOL StorageManager::CreatePartition(ce::HANDLE store, ce::LPCWSTR partitionName, ce::SECTORNUM sectors) const {
  return Entry<kCreatePartition, decltype(ce::CreatePartition)>()(store, partitionName, sectors);
}
ce::BOOL StorageManager::CreatePartitionEx(ce::HANDLE store, ce::LPCWSTR partitionName, ce::BYTE partType,
                                           ce::SECTORNUM sectors) const {
  // partType comes before sectors, in the order of the ce signature named by decltype.
  return Entry<kCreatePartitionEx, decltype(ce::CreatePartitionEx)>()(store, partitionName, partType, sectors);
}
ce::BOOL StorageManager::DeletePartition(ce::HANDLE store, ce::LPCWSTR partitionName) const {
  return Entry<kDeletePartition, decltype(ce::DeletePartition)>()(store, partitionName);
}
ce::HANDLE StorageManager::OpenPartition(ce::HANDLE store, ce::LPCWSTR partitionName) const {
  return Entry<kOpenPartition, decltype(ce::OpenPartition)>()(store, partitionName);
}
ce::BOOL StorageManager::MountPartition(ce::HANDLE partition) const {
  return Entry<kMountPartition, decltype(ce::MountPartition)>()(partition);
}
ce::BOOL StorageManager::DismountPartition(ce::HANDLE partition) const {
  return Entry<kDismountPartition, decltype(ce::DismountPartition)>()(partition);
}
ce::BOOL StorageManager::RenamePartition(ce::HANDLE partition, ce::LPCWSTR newName) const {
  return Entry<kRenamePartition, decltype(ce::RenamePartition)>()(partition, newName);
}
ce::BOOL StorageManager::SetPartitionAttributes(ce::HANDLE partition, ce::DWORD attributes) const {
  return Entry<kSetPartitionAttributes, decltype(ce::SetPartitionAttributes)>()(partition, attributes);
}
ce::BOOL StorageManager::GetPartitionInfo(ce::HANDLE partition, ce::PARTINFO* info) const {
  return Entry<kGetPartitionInfo, decltype(ce::GetPartitionInfo)>()(partition, info);
}
ce::BOOL StorageManager::FormatPartition(ce::HANDLE partition) const {
  return Entry<kFormatPartition, decltype(ce::FormatPartition)>()(partition);
}
ce::BOOL StorageManager::FormatPartitionEx(ce::HANDLE partition, ce::BYTE partType, ce::BOOL autoFormat) const {
  return Entry<kFormatPartitionEx, decltype(ce::FormatPartitionEx)>()(partition, partType, autoFormat);
}
ce::HANDLE StorageManager::FindFirstPartition(ce::HANDLE store, ce::PARTINFO* info) const {
  return Entry<kFindFirstPartition, decltype(ce::FindFirstPartition)>()(store, info);
}
ce::BOOL StorageManager::FindNextPartition(ce::HANDLE search, ce::PARTINFO* info) const {
  return Entry<kFindNextPartition, decltype(ce::FindNextPartition)>()(search, info);
}
ce::BOOL StorageManager::FindClosePartition(ce::HANDLE search) const {
  return Entry<kFindClosePartition, decltype(ce::FindClosePartition)>()(search);
}

}  // namespace OrvaUtils
