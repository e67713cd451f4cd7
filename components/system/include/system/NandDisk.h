// The operating-system image in the panel's NAND flash: the boot loader (eboot) and the kernel (nk),
// moved block by block through the vendor control codes of the NAND disk store, which is found by
// walking the storage manager's stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

  // An image's bytes, handed over in pieces.
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
  // Hands an image's bytes to the sink it is given, in order; throws when they turn out wrong.
  using Producer = std::function<void(const Sink& sink)>;

  // Keeps the first store that answers the information request open; WinCeOsImageException
  // "Cannot find NAND Disk" (7) when none does.
  void Open();
  // Open, and the information request once more: "Opening NAND Disk failed" (7) when it fails.
  void OpenForImages();

  // Writes the boot loader, then the kernel (code 9 when a block or the end of an image cannot be
  // written; the image on the flash is then incomplete).
  void WriteImages(const std::vector<std::uint8_t>& eboot, const std::vector<std::uint8_t>& nk);
  // The same with the images' bytes coming from their producers, one block held at a time. The
  // last block of an image and its end-of-image request go only once its producer has returned: a
  // producer that throws leaves its image without them, and its exception passes.
  void WriteImages(const Producer& eboot, const Producer& nk);

  // Reads ebootSize bytes of the boot loader's region with the first prefix bytes left out (the
  // buffer ends with prefix zero bytes) and nkSize bytes of the kernel's (code 11 when a block
  // cannot be read).
  void ReadImages(std::vector<std::uint8_t>& eboot, std::vector<std::uint8_t>& nk, std::uint32_t ebootSize,
                  std::uint32_t nkSize, std::uint32_t prefix);
  // After OpenForImages: the bytes ReadImages puts in one buffer, handed to the sink block by block
  // as they are read (code 11 when a block cannot be read).
  void ReadImage(ce::DWORD type, std::uint32_t size, std::uint32_t skip, const Sink& sink);
  // Whether a write or end-of-image request was carried out (the store answered it): from then on
  // an image there may be the new one or neither, but no longer the old one whole.
  bool Changed() const { return changed_; }
  // Whether a write or end-of-image request was sent, carried out or not: a request the store
  // refused may still have reached the flash, which then tells by its images.
  bool Requested() const { return requested_; }
  // How many write and end-of-image requests this process had carried out, by every NandDisk: a
  // caller that notes it before a restore knows afterwards whether the flash changed meanwhile.
  static std::uint64_t WritesCarriedOut();

  // The bound store functions.
  ce::HANDLE OpenStore(ce::LPCWSTR deviceName) const { return openStore_(deviceName); }
  ce::HANDLE FindFirstStore(ce::STOREINFO* info) const { return findFirstStore_(info); }
  ce::BOOL FindNextStore(ce::HANDLE search, ce::STOREINFO* info) const { return findNextStore_(search, info); }
  ce::BOOL FindCloseStore(ce::HANDLE search) const { return findCloseStore_(search); }

 private:
  bool QueryInformation();
  void CloseStore();
  void WriteImage(ce::DWORD type, const Producer& produce);
  void WriteBlock(std::uint8_t* block);
  // Sends a write or end-of-image request; false when the store refused it.
  bool Send(ce::DWORD code, std::uint8_t* data, ce::DWORD size);

  decltype(&ce::OpenStore) openStore_;
  decltype(&ce::FindFirstStore) findFirstStore_;
  decltype(&ce::FindNextStore) findNextStore_;
  decltype(&ce::FindCloseStore) findCloseStore_;
  ce::UniqueHandle store_;
  ce::NAND_IMAGE_REQUEST header_{};
  bool changed_ = false;
  bool requested_ = false;
};

}  // namespace repository
