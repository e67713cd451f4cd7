// The operating-system images in the panel's NAND flash, as the emulation defines them: the boot
// loader (dev/eboot.nb0) and the kernel (dev/nk.nb0). Each begins with a header that carries its
// identity and its length, followed by the image's body:
//
//   offset  size  field
//        0     8  "PNLIMAGE"
//        8     4  kind: 0 boot loader, 1 kernel, 2 kernel in ".bin" form (never written to the flash)
//       12     4  length of the image in bytes, header included
//       16    16  firmware code, 1 to 15 ASCII letters and digits, padded with zeros ("4613027C")
//       32     4  image number (16 for 4613027C.16)
//       36     4  build
//       40     4  CRC-32 of the body (bytes 64 to length)
//       44     4  CRC-32 of bytes 0 to 43
//       48    16  zero
//
// all numbers little-endian. Past its length an image reads as erased flash (0xFF) up to the end of
// its region. The driver keeps a boot record of NAND_EBOOT_RECORD_SIZE bytes ahead of the boot
// loader: a read of the boot loader's region returns that record first, a write carries the image
// alone.
//
// At boot the panel checks both images. One that is there but damaged (no header, a bad header, a
// length beyond its region, fewer bytes than its length, a body that fails its checksum) keeps the
// panel from starting. When the boot rebuilds the registry from rom/, HKLM "ORVA" "Version" and
// "build" are taken from the kernel image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/panel.h"
#include "ce/types.h"

namespace ce {

constexpr DWORD OS_IMAGE_HEADER_SIZE = 64;
constexpr DWORD NAND_EBOOT_RECORD_SIZE = 1024;
// What `panel create` writes.
constexpr DWORD OS_IMAGE_EBOOT_LENGTH = 0x40000;
constexpr DWORD OS_IMAGE_NK_LENGTH = 0x2000000;

enum class OsImageKind : DWORD { kBootLoader = 0, kKernel = 1, kKernelBin = 2 };

struct OsImageIdentity {
  std::string firmware;  // 1 to 15 letters and digits
  std::uint32_t number = 0;
  std::uint32_t build = 0;
  friend bool operator==(const OsImageIdentity&, const OsImageIdentity&) = default;
};

// "CODE.N" or "CODE.N:BUILD" (build 0 when not given); none for anything else.
std::optional<OsImageIdentity> ParseOsImageIdentity(std::string_view text);
// "4613027C.16 build 5".
std::string FormatOsImageIdentity(const OsImageIdentity& identity);
// The version text HKLM "ORVA" "Version" records: "4613027C.16".
std::wstring OsImageVersionText(const OsImageIdentity& identity);

// A whole image of that length (at least the header), its body a deterministic pattern of the
// identity.
std::string MakeOsImage(OsImageKind kind, const OsImageIdentity& identity, std::uint32_t length);

struct OsImageState {
  bool present = false;  // the file exists
  bool whole = false;    // present, and none of the damage above
  std::string problem;   // what is wrong when present and not whole
  OsImageKind kind = OsImageKind::kKernel;
  OsImageIdentity identity;  // from a readable header
  std::uint32_t length = 0;  // the length the header states
  std::uint64_t fileSize = 0;
};
// Checks an image file on the host against the kind expected and the bytes its region holds.
OsImageState CheckOsImageFile(const std::string& hostPath, OsImageKind expected, std::uint64_t regionSize);
// The boot loader (NAND_IMAGE_EBOOT) or kernel (NAND_IMAGE_NK) image in the panel's NAND.
OsImageState CheckNandImage(const Panel& panel, DWORD imageType);
// Replaces an image in the panel's NAND (what the factory writes; no request of the store).
void WriteNandImage(const Panel& panel, DWORD imageType, std::string_view bytes);

}  // namespace ce
