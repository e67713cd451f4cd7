// The header every operating-system image of the panel begins with, as the NAND disk store and the
// boot loader read it (the images themselves travel through the store's requests, ce/device.h):
//
//   offset  size  field
//        0     8  "PNLIMAGE"
//        8     4  kind: OS_IMAGE_BOOT_LOADER, OS_IMAGE_KERNEL, or OS_IMAGE_KERNEL_BIN (the ".bin"
//                 form of a kernel, never written into the flash)
//       12     4  length of the image in bytes, header included
//       16    16  firmware code, 1 to 15 ASCII letters and digits, padded with zeros ("4613027C")
//       32     4  image number (16 for 4613027C.16)
//       36     4  build
//       40     4  CRC-32 of the body (bytes 64 to length), the CRC of zip and zlib
//       44     4  CRC-32 of bytes 0 to 43
//       48    16  zero
//
// all numbers little-endian. The bytes past an image's length up to the end of its region are not
// part of it (erased flash reads 0xFF).
#pragma once

#include <cstring>

#include "ce/types.h"

namespace ce {

constexpr DWORD OS_IMAGE_HEADER_SIZE = 64;
constexpr char OS_IMAGE_MAGIC[8] = {'P', 'N', 'L', 'I', 'M', 'A', 'G', 'E'};
constexpr DWORD OS_IMAGE_BOOT_LOADER = 0;
constexpr DWORD OS_IMAGE_KERNEL = 1;
constexpr DWORD OS_IMAGE_KERNEL_BIN = 2;
constexpr DWORD OS_IMAGE_FIRMWARE_SIZE = 16;
// The part of the header its own checksum covers.
constexpr DWORD OS_IMAGE_HEADER_CHECKED = 44;

struct OS_IMAGE_HEADER {
  char magic[8];
  DWORD kind;
  DWORD length;
  char firmware[OS_IMAGE_FIRMWARE_SIZE];
  DWORD number;
  DWORD build;
  DWORD bodyCrc;
  DWORD headerCrc;
  BYTE reserved[16];
};
static_assert(sizeof(OS_IMAGE_HEADER) == OS_IMAGE_HEADER_SIZE);

// The header at the start of an image's bytes (the panel is little-endian, as the layout is).
inline OS_IMAGE_HEADER ReadOsImageHeader(const BYTE* bytes) {
  OS_IMAGE_HEADER header;
  std::memcpy(&header, bytes, sizeof header);
  return header;
}

}  // namespace ce
