// The storage manager's store and partition functions, bound by name from "coredll.dll" once per
// process. Each operation hands its arguments to the platform function of the same name and returns
// that function's result unchanged.
#pragma once

#include <array>
#include <string>

#include "OrvaUtils/DynamicLibrary.h"
#include "ce/storage.h"
#include "ce/types.h"

namespace OrvaUtils {

// A binding that begins with its library; the library is released with the binding, after the
// entry points kept beside it.
class LibraryBinding {
 public:
  explicit LibraryBinding(std::wstring libraryName) : library_(std::move(libraryName)) {}
  ~LibraryBinding() = default;
  LibraryBinding(const LibraryBinding&) = delete;
  LibraryBinding& operator=(const LibraryBinding&) = delete;

  const DynamicLibrary& Library() const { return library_; }

 private:
  DynamicLibrary library_;
};

class StorageManager : public LibraryBinding {
 public:
  static constexpr const wchar_t* kLibrary = L"coredll.dll";
  static constexpr std::size_t kEntryCount = 21;
  // Resolved in this order; the first missing name raises LoadLibraryException.
  static const std::array<const wchar_t*, kEntryCount> kEntryNames;

  // Built on first use, destroyed at program exit. A construction that throws leaves no instance,
  // and the next call tries again.
  static StorageManager& Instance();

  StorageManager();

  ce::HANDLE OpenStore(ce::LPCWSTR deviceName) const;
  ce::BOOL DismountStore(ce::HANDLE store) const;
  ce::BOOL FormatStore(ce::HANDLE store) const;
  ce::HANDLE FindFirstStore(ce::STOREINFO* info) const;
  ce::BOOL FindNextStore(ce::HANDLE search, ce::STOREINFO* info) const;
  ce::BOOL FindCloseStore(ce::HANDLE search) const;
  ce::BOOL GetStoreInfo(ce::HANDLE store, ce::STOREINFO* info) const;
  ce::BOOL CreatePartition(ce::HANDLE store, ce::LPCWSTR partitionName, ce::SECTORNUM sectors) const;
  ce::BOOL CreatePartitionEx(ce::HANDLE store, ce::LPCWSTR partitionName, ce::BYTE partType,
                             ce::SECTORNUM sectors) const;
  ce::BOOL DeletePartition(ce::HANDLE store, ce::LPCWSTR partitionName) const;
  ce::HANDLE OpenPartition(ce::HANDLE store, ce::LPCWSTR partitionName) const;
  ce::BOOL MountPartition(ce::HANDLE partition) const;
  ce::BOOL DismountPartition(ce::HANDLE partition) const;
  ce::BOOL RenamePartition(ce::HANDLE partition, ce::LPCWSTR newName) const;
  ce::BOOL SetPartitionAttributes(ce::HANDLE partition, ce::DWORD attributes) const;
  ce::BOOL GetPartitionInfo(ce::HANDLE partition, ce::PARTINFO* info) const;
  ce::BOOL FormatPartition(ce::HANDLE partition) const;
  ce::BOOL FormatPartitionEx(ce::HANDLE partition, ce::BYTE partType, ce::BOOL autoFormat) const;
  ce::HANDLE FindFirstPartition(ce::HANDLE store, ce::PARTINFO* info) const;
  ce::BOOL FindNextPartition(ce::HANDLE search, ce::PARTINFO* info) const;
  ce::BOOL FindClosePartition(ce::HANDLE search) const;

 private:
  template <std::size_t Slot, typename F>
  F* Entry() const {
    return reinterpret_cast<F*>(entries_[Slot]);
  }

  std::array<void*, kEntryCount> entries_{};
};

}  // namespace OrvaUtils
