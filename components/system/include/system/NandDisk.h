// The operating-system image in the panel's NAND flash: the boot loader (eboot) and the kernel (nk),
// moved block by block through the vendor control codes of the NAND disk store, which is found by
// walking the storage manager's stores.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OrvaUtils/StorageManager.h"
#include "ce/device.h"
#include "ce/handle.h"
#include "ce/storage.h"
#include "ce/types.h"

namespace repository {

class NandDisk : public OrvaUtils::LibraryBinding {
 public:
  // What a backup reads: the regions of the two images, and the bytes ahead of the boot loader
  // that are not part of its image.
  static constexpr std::uint32_t kEbootSize = 0x80000;
  static constexpr std::uint32_t kNkSize = 0x5E00000;
  static constexpr std::uint32_t kEbootPrefix = 1024;

  // Binds "OpenStore", "FindFirstStore", "FindNextStore" and "FindCloseStore" of "Coredll.dll";
  // a missing one raises LoadLibraryException.
  NandDisk();
  ~NandDisk();
  NandDisk(const NandDisk&) = delete;
  NandDisk& operator=(const NandDisk&) = delete;

  // Keeps the first store that answers the information request open; WinCeOsImageException
  // "Cannot find NAND Disk" (7) when none does.
  void Open();
  // Writes the boot loader, then the kernel (code 9 when a block cannot be written; the image on
  // the flash is then incomplete).
  void WriteImages(const std::vector<std::uint8_t>& eboot, const std::vector<std::uint8_t>& nk);
  // Reads ebootSize bytes of the boot loader's region with the first prefix bytes left out (the
  // buffer ends with prefix zero bytes) and nkSize bytes of the kernel's (code 11 when a block
  // cannot be read).
  void ReadImages(std::vector<std::uint8_t>& eboot, std::vector<std::uint8_t>& nk, std::uint32_t ebootSize,
                  std::uint32_t nkSize, std::uint32_t prefix);

  // The bound store functions.
  ce::HANDLE OpenStore(ce::LPCWSTR deviceName) const { return openStore_(deviceName); }
  ce::HANDLE FindFirstStore(ce::STOREINFO* info) const { return findFirstStore_(info); }
  ce::BOOL FindNextStore(ce::HANDLE search, ce::STOREINFO* info) const { return findNextStore_(search, info); }
  ce::BOOL FindCloseStore(ce::HANDLE search) const { return findCloseStore_(search); }

 private:
  bool QueryInformation();
  void CloseStore();
  void WriteImage(ce::DWORD type, const std::vector<std::uint8_t>& bytes);
  // size bytes of the region from offset skip on, then skip zero bytes.
  void ReadImage(ce::DWORD type, std::vector<std::uint8_t>& out, std::uint32_t size, std::uint32_t skip);

  decltype(&ce::OpenStore) openStore_;
  decltype(&ce::FindFirstStore) findFirstStore_;
  decltype(&ce::FindNextStore) findNextStore_;
  decltype(&ce::FindCloseStore) findCloseStore_;
  ce::UniqueHandle store_;
  ce::NAND_IMAGE_REQUEST header_{};
};

}  // namespace repository
