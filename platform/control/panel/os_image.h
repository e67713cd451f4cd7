// The operating-system images in the panel's NAND flash, as the emulation keeps them: the boot
// loader (dev/eboot.nb0) and the kernel (dev/nk.nb0). Each begins with the header of ce/os_image.h,
// which carries its identity and its length, followed by the image's body. Past its length an image
// reads as erased flash (0xFF) up to the end of its region. The driver keeps a boot record of
// NAND_EBOOT_RECORD_SIZE bytes ahead of the boot loader: a read of the boot loader's region returns
// that record first, a write carries the image alone. The store writes an image in place, block by
// block: a write cut short leaves the blocks written so far over the old image.
//
// At boot the panel checks both images. One that is there but damaged (no header, a bad header, a
// length beyond its region, fewer bytes than its length, a body that fails its checksum) keeps the
// panel from starting. When the boot rebuilds the registry from rom/, HKLM "ORVA" "Version" and
// "build" are taken from the kernel image (WriteImageRegistry).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "panel/panel.h"
#include "ce/os_image.h"
#include "ce/types.h"

namespace ce {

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
// The same check of image bytes already read (fileSize is their count).
OsImageState CheckOsImageBytes(std::string_view bytes, OsImageKind expected, std::uint64_t regionSize);
// The boot loader (NAND_IMAGE_EBOOT) or kernel (NAND_IMAGE_NK) image in the panel's NAND.
OsImageState CheckNandImage(const Panel& panel, DWORD imageType);
// Replaces an image in the panel's NAND (what the factory writes; no request of the store).
void WriteNandImage(const Panel& panel, DWORD imageType, std::string_view bytes);

// What the image's own registry holds in the panel's current registry: HKLM "ORVA" "Version" and
// "build"; for images from number 13 on the helper's autorun, HKLM "init" "Launch61"
// ("\MMCMemory\Vestrum\VestrumHelper.exe") and "Depend61" (after Launch50), which older images
// do not carry. PanelError when the registry cannot be written.
void WriteImageRegistry(const OsImageIdentity& identity);

}  // namespace ce
