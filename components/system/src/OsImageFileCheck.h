// Checks the bytes of one image file of a repository as they stream by, before any of them reaches
// the flash: the header (ce/os_image.h) is whole, names the kind of image the file is stored as and
// the image the repository's entry claims, states a length the file holds, and the body matches
// its checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ce/os_image.h"
#include "system/OsImageVersion.h"

namespace repository {

class OsImageFileCheck {
 public:
  // file: the file's name, for the messages; kind: OS_IMAGE_BOOT_LOADER or OS_IMAGE_KERNEL.
  OsImageFileCheck(std::wstring file, ce::DWORD kind, const OsImageVersion& claimed);

  void Add(const std::uint8_t* data, std::size_t size);
  // After the last byte: WinCeOsImageException naming the file and what is wrong with it.
  void Finish() const;
  // After the last byte: what is wrong with the image whatever it claims to be, empty when it is
  // whole; and the image its header names.
  std::wstring Problem() const;
  OsImageVersion Identity() const;
  // The length the header states once the header is whole (0 before).
  std::uint64_t Length() const { return length_; }

 private:
  [[noreturn]] void Refuse(const std::wstring& problem) const;

  std::wstring file_;
  ce::DWORD kind_;
  OsImageVersion claimed_;
  std::uint8_t header_[ce::OS_IMAGE_HEADER_SIZE] = {};
  std::uint64_t total_ = 0;   // bytes seen
  std::uint64_t length_ = 0;  // the header's length, once the header is whole
  std::uint32_t crc_ = 0;     // of the body seen so far
};

}  // namespace repository
