#include "system/NandDisk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>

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

void NandDisk::OpenForImages() {
  Open();
  if (!QueryInformation()) throw WinCeOsImageException(L"Opening NAND Disk failed", 7);
}

namespace {

NandDisk::Producer FromBytes(const std::vector<std::uint8_t>& bytes) {
  return [&bytes](const NandDisk::Sink& sink) {
    if (!bytes.empty()) sink(bytes.data(), bytes.size());
  };
}

[[noreturn]] void WriteFailed() { throw WinCeOsImageException(L"DeviceIoControl IOCTL_DISK_VENDOR_WRITE_IMAGE failed", 9); }

}  // namespace

void NandDisk::WriteImages(const std::vector<std::uint8_t>& eboot, const std::vector<std::uint8_t>& nk) {
  WriteImages(FromBytes(eboot), FromBytes(nk));
}

void NandDisk::WriteImages(const Producer& eboot, const Producer& nk) {
  OpenForImages();
  WriteImage(ce::NAND_IMAGE_EBOOT, eboot);
  WriteImage(ce::NAND_IMAGE_NK, nk);
}

void NandDisk::ReadImages(std::vector<std::uint8_t>& eboot, std::vector<std::uint8_t>& nk, std::uint32_t ebootSize,
                          std::uint32_t nkSize, std::uint32_t prefix) {
  OpenForImages();
  for (auto [type, out, size, skip] : {std::tuple{ce::NAND_IMAGE_EBOOT, &eboot, ebootSize, prefix},
                                       std::tuple{ce::NAND_IMAGE_NK, &nk, nkSize, 0u}}) {
    std::vector<std::uint8_t>& image = *out;  // a lambda takes no binding of the loop's
    image.assign(size, 0);
    std::size_t at = 0;
    ReadImage(type, size, skip, [&](const std::uint8_t* data, std::size_t count) {
      std::memcpy(image.data() + at, data, count);
      at += count;
    });
  }
}

namespace {

std::atomic<std::uint64_t> gWritesCarriedOut{0};

}  // namespace

std::uint64_t NandDisk::WritesCarriedOut() { return gWritesCarriedOut.load(); }

bool NandDisk::Send(ce::DWORD code, std::uint8_t* data, ce::DWORD size) {
  ce::DWORD returned = 0;
  requested_ = true;
  if (!ce::DeviceIoControl(store_.get(), code, &header_, sizeof header_, data, size, &returned, nullptr)) return false;
  changed_ = true;
  ++gWritesCarriedOut;
  return true;
}

void NandDisk::WriteBlock(std::uint8_t* block) {
  // The block travels in the request's out buffer, which a write request only reads.
  if (!Send(ce::IOCTL_DISK_VENDOR_WRITE_IMAGE, block, header_.blockSize)) WriteFailed();
  ++header_.blockIndex;
}

// Whole blocks travel; the last block of an image whose length is no multiple of the block size
// is filled up with erased-flash bytes. A full block waits for the bytes after it, so the last one
// goes only once the producer has returned.
void NandDisk::WriteImage(ce::DWORD type, const Producer& produce) {
  const ce::DWORD blockSize = header_.blockSize;
  header_.imageType = type;
  header_.blockIndex = 0;
  std::vector<std::uint8_t> block;
  std::size_t filled = 0;
  produce([&](const std::uint8_t* data, std::size_t size) {
    // A device that reports no block size would never get past the first block.
    if (size > 0 && blockSize == 0) WriteFailed();
    if (block.empty() && size > 0) block.resize(blockSize);
    while (size > 0) {
      if (filled == blockSize) {
        WriteBlock(block.data());
        filled = 0;
      }
      const std::size_t count = std::min<std::size_t>(size, blockSize - filled);
      std::memcpy(block.data() + filled, data, count);
      filled += count;
      data += count;
      size -= count;
    }
  });
  if (filled > 0) {
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(filled), block.end(), 0xFF);
    WriteBlock(block.data());
  }
  // The store finishes the image here; an image it did not finish is no image written.
  if (!Send(ce::IOCTL_DISK_VENDOR_END_IMAGE, nullptr, 0)) WriteFailed();
}

// The device is read for size bytes in whole blocks; the bytes from skip on go to the sink, then
// skip zero bytes.
void NandDisk::ReadImage(ce::DWORD type, std::uint32_t size, std::uint32_t skip, const Sink& sink) {
  const ce::DWORD blockSize = header_.blockSize;
  if (size == 0) return;
  if (blockSize == 0) throw WinCeOsImageException(L"NAND Disk reports no block size", 11);
  header_.imageType = type;
  header_.blockIndex = 0;
  std::vector<std::uint8_t> block(blockSize);
  for (std::uint64_t start = 0; start < size; start += blockSize) {
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(store_.get(), ce::IOCTL_DISK_VENDOR_READ_IMAGE, &header_, sizeof header_, block.data(),
                             blockSize, &returned, nullptr))
      throw WinCeOsImageException(L"DeviceIoControl IOCTL_DISK_VENDOR_READ_IMAGE failed for block " +
                                      std::to_wstring(header_.blockIndex),
                                  11);
    ++header_.blockIndex;
    // The part of [start, start + blockSize) that lies in [skip, size).
    const std::uint64_t from = std::max<std::uint64_t>(start, skip);
    const std::uint64_t to = std::min<std::uint64_t>(start + blockSize, size);
    if (from < to) sink(block.data() + (from - start), static_cast<std::size_t>(to - from));
  }
  std::fill(block.begin(), block.end(), 0);
  for (std::uint64_t left = std::min(skip, size); left > 0;) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, blockSize));
    sink(block.data(), count);
    left -= count;
  }
}

}  // namespace repository
