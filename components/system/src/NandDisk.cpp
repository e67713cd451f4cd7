#include "system/NandDisk.h"

#include <algorithm>
#include <cstring>

#include "ce/file.h"
#include "system/StoreIterator.h"
#include "system/WinCeOsImageException.h"

namespace repository {

NandDisk::NandDisk()
    : LibraryBinding(L"Coredll.dll"),
      openStore_(Library().GetProc<ce::HANDLE(ce::LPCWSTR)>(L"OpenStore")),
      findFirstStore_(Library().GetProc<ce::HANDLE(ce::STOREINFO*)>(L"FindFirstStore")),
      findNextStore_(Library().GetProc<ce::BOOL(ce::HANDLE, ce::STOREINFO*)>(L"FindNextStore")),
      findCloseStore_(Library().GetProc<ce::BOOL(ce::HANDLE)>(L"FindCloseStore")) {}

NandDisk::~NandDisk() { CloseStore(); }

void NandDisk::CloseStore() {
  store_.reset();
}

bool NandDisk::QueryInformation() {
  ce::DWORD returned = 0;
  return ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_INFO, nullptr, 0, &header_, sizeof header_, &returned,
                             nullptr) != ce::FALSE;
}

void NandDisk::Open() {
  StoreIterator stores(*this);
  while (stores.HasNext()) {
    const std::wstring& device = stores.Next();
    CloseStore();
    store_.reset(openStore_(device.c_str()));
    if (store_ && QueryInformation()) return;
  }
  CloseStore();
  throw WinCeOsImageException(L"Cannot find NAND Disk", 7);
}

void NandDisk::WriteImages(const std::vector<std::uint8_t>& eboot, const std::vector<std::uint8_t>& nk) {
  Open();
  if (!QueryInformation()) throw WinCeOsImageException(L"Opening NAND Disk failed", 7);
  WriteImage(ce::NAND_IMAGE_EBOOT, eboot);
  WriteImage(ce::NAND_IMAGE_NK, nk);
}

void NandDisk::ReadImages(std::vector<std::uint8_t>& eboot, std::vector<std::uint8_t>& nk, std::uint32_t ebootSize,
                          std::uint32_t nkSize, std::uint32_t prefix) {
  Open();
  if (!QueryInformation()) throw WinCeOsImageException(L"Opening NAND Disk failed", 7);
  ReadImage(ce::NAND_IMAGE_EBOOT, eboot, ebootSize, prefix);
  ReadImage(ce::NAND_IMAGE_NK, nk, nkSize, 0);
}

// Whole blocks travel; the last block of an image whose length is no multiple of the block size
// is filled up with erased-flash bytes.
void NandDisk::WriteImage(ce::DWORD type, const std::vector<std::uint8_t>& bytes) {
  const ce::DWORD blockSize = header_.blockSize;
  // A device that reports no block size would never get past the first block.
  if (blockSize == 0 && !bytes.empty())
    throw WinCeOsImageException(L"DeviceIoControl IOCTL_DISK_VENDOR_WRITE_IMAGE failed", 9);
  header_.imageType = type;
  header_.blockIndex = 0;
  std::vector<std::uint8_t> last;
  for (std::size_t position = 0; position < bytes.size(); position += blockSize) {
    // The block travels in the request's out buffer, which a write request only reads.
    auto* block = const_cast<std::uint8_t*>(bytes.data() + position);
    if (bytes.size() - position < blockSize) {
      last.assign(blockSize, 0xFF);
      std::memcpy(last.data(), block, bytes.size() - position);
      block = last.data();
    }
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_WRITE_IMAGE, &header_, sizeof header_, block, blockSize,
                             &returned, nullptr))
      throw WinCeOsImageException(L"DeviceIoControl IOCTL_DISK_VENDOR_WRITE_IMAGE failed", 9);
    ++header_.blockIndex;
  }
  ce::DWORD returned = 0;
  ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_END_IMAGE, &header_, sizeof header_, nullptr, 0, &returned,
                      nullptr);
}

// The device is read for size bytes in whole blocks; the bytes from skip on move to the start of
// the buffer. A block that lies wholly there is read in place; the others (the skipped bytes, the
// last block of a size that is no multiple of the block size) through a scratch block, of which
// only the bytes that belong to the buffer are copied.
void NandDisk::ReadImage(ce::DWORD type, std::vector<std::uint8_t>& out, std::uint32_t size, std::uint32_t skip) {
  out.assign(size, 0);
  const ce::DWORD blockSize = header_.blockSize;
  if (size == 0) return;
  if (blockSize == 0) throw WinCeOsImageException(L"NAND Disk reports no block size", 11);
  header_.imageType = type;
  header_.blockIndex = 0;
  std::vector<std::uint8_t> scratch;
  for (std::uint64_t start = 0; start < size; start += blockSize) {
    const bool inPlace = start >= skip && start + blockSize <= size;
    if (!inPlace && scratch.empty()) scratch.resize(blockSize);
    std::uint8_t* block = inPlace ? out.data() + (start - skip) : scratch.data();
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_READ_IMAGE, &header_, sizeof header_, block, blockSize,
                             &returned, nullptr))
      throw WinCeOsImageException(L"DeviceIoControl IOCTL_DISK_VENDOR_READ_IMAGE failed for block " +
                                      std::to_wstring(header_.blockIndex),
                                  11);
    ++header_.blockIndex;
    if (inPlace) continue;
    // The part of [start, start + blockSize) that lies in [skip, size).
    const std::uint64_t from = std::max<std::uint64_t>(start, skip);
    const std::uint64_t to = std::min<std::uint64_t>(start + blockSize, size);
    if (from < to)
      std::memcpy(out.data() + (from - skip), block + (from - start), static_cast<std::size_t>(to - from));
  }
}

}  // namespace repository
