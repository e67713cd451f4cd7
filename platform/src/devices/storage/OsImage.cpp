/*
 * Builds, parses and checks the OS images the panel's NAND holds, and writes the registry values a
 * booted image carries. An image is a fixed header followed by a body: MakeOsImage lays out the
 * header fields and two CRC-32 checksums, and CheckHeader with CheckBody reads that layout back,
 * from a file in CheckOsImageFile (the NAND image files reach it through CheckNandImage) or from
 * memory in CheckOsImageBytes. The OsImageState they return is filled step by step, so a caller
 * reads present, problem and whole together. ParseOsImageIdentity and FormatOsImageIdentity turn
 * an identity to and from text.
 */
#include "panel/os_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ce/device.h"
#include "ce/handle.h"
#include "ce/registry.h"
#include "devices/storage/NandImages.h"
#include "host/fs.h"
#include "internal.h"

namespace ce {
namespace {

constexpr const char (&kMagic)[8] = OS_IMAGE_MAGIC;
constexpr std::size_t kFirmwareSize = OS_IMAGE_FIRMWARE_SIZE;

// Writes value little-endian at bytes[at] to bytes[at+3]. The string must already reach that far,
// because nothing here grows it.
void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Reads the little-endian word that Put32 writes, so Get32 of bytes filled by Put32 returns the
// same value.
std::uint32_t Get32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Chains zlib's CRC-32: pass 0 to start and the last result to continue. The CRCs of consecutive
// chunks then equal the CRC of the whole, which lets CheckOsImageFile read the body in pieces.
std::uint32_t Crc(std::uint32_t crc, const void* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(crc, static_cast<const Bytef*>(data), size));
}

bool ValidFirmware(std::string_view code) {
  // The code must fit the header's firmware field with a zero to spare, so its length stays below
  // kFirmwareSize.
  if (code.empty() || code.size() >= kFirmwareSize) return false;
  for (char c : code)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

std::optional<std::uint32_t> Number(std::string_view text) {
  // Ten digits hold any 32-bit value, so longer text is refused before the loop. A 64-bit sum of
  // ten digits cannot overflow, and the range check below catches 4294967296 to 9999999999.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

const char* KindName(OsImageKind kind) {
  switch (kind) {
    case OsImageKind::kBootLoader:
      return "a boot-loader image";
    case OsImageKind::kKernel:
      return "a kernel image";
    case OsImageKind::kKernelBin:
      return "a kernel image in .bin form";
  }
  // Reached for a kind value read from a header that names none of the three, which CheckHeader's
  // problem text may need to show.
  return "an image of unknown kind";
}

}  // namespace

// Text has the form firmware.number with an optional :build. For example, "A1.13:200" gives
// firmware "A1", number 13 and build 200. Without a colon, build keeps the OsImageIdentity
// default, and "A1.13:" fails because Number refuses empty text.
std::optional<OsImageIdentity> ParseOsImageIdentity(std::string_view text) {
  const std::size_t point = text.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  OsImageIdentity identity;
  identity.firmware = std::string(text.substr(0, point));
  std::string_view rest = text.substr(point + 1);
  const std::size_t colon = rest.find(':');
  // With no colon, substr(0, npos) takes all of rest.
  auto number = Number(rest.substr(0, colon));
  if (!ValidFirmware(identity.firmware) || !number) return std::nullopt;
  identity.number = *number;
  if (colon != std::string_view::npos) {
    auto build = Number(rest.substr(colon + 1));
    if (!build) return std::nullopt;
    identity.build = *build;
  }
  return identity;
}

// The identity parsed from "A1.13:200" comes out as "A1.13 build 200", a form ParseOsImageIdentity
// does not read back.
std::string FormatOsImageIdentity(const OsImageIdentity& identity) {
  return identity.firmware + "." + std::to_string(identity.number) + " build " + std::to_string(identity.build);
}

// The build is left out, so the result is "A1.13".
std::wstring OsImageVersionText(const OsImageIdentity& identity) {
  return detail::FromUtf8(identity.firmware + "." + std::to_string(identity.number));
}

// Header layout: magic at 0, kind at 8, length at 12, the firmware code at 16, number at 32, build
// at 36, body CRC at 40 and header CRC at 44. length counts the header too.
std::string MakeOsImage(OsImageKind kind, const OsImageIdentity& identity, std::uint32_t length) {
  if (length < OS_IMAGE_HEADER_SIZE || !ValidFirmware(identity.firmware))
    throw PanelError("an image needs a firmware code of 1 to 15 letters and digits and at least a header");
  std::string image(length, '\0');
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  Put32(image, 8, static_cast<std::uint32_t>(kind));
  Put32(image, 12, length);
  // The string starts zeroed, so the bytes after the code up to offset 32 stay zero and end it for
  // the strnlen in CheckHeader.
  std::memcpy(image.data() + 16, identity.firmware.data(), identity.firmware.size());
  Put32(image, 32, identity.number);
  Put32(image, 36, identity.build);
  // Pages of 4 KiB drawn by a generator seeded with the identity, each stamped with its number: two
  // versions differ throughout, and repositories of an image stay small and quick to write.
  std::uint64_t state = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(identity.number) << 32) ^ identity.build ^
                        (static_cast<std::uint64_t>(kind) << 60);
  // Folds each firmware character into the seed, so images that differ only in their firmware code
  // still get different bodies.
  for (char c : identity.firmware) state = (state ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
  // Only one page is generated. The loop below copies it over the body, changing only its first
  // word.
  std::string page(4096, '\0');
  for (std::size_t i = 0; i < page.size(); i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int k = 0; k < 8; ++k) page[i + k] = static_cast<char>(state >> (8 * k));
  }
  // For example, a body of 10000 bytes takes three copies, at the header size plus 0, 4096 and
  // 8192. The last copy is cut to 1808 bytes.
  for (std::size_t at = OS_IMAGE_HEADER_SIZE, number = 0; at < image.size(); at += page.size(), ++number) {
    Put32(page, 0, static_cast<std::uint32_t>(number));
    image.replace(at, std::min(page.size(), image.size() - at), page, 0, std::min(page.size(), image.size() - at));
  }
  // The body CRC goes in first because the header CRC, computed next, covers bytes 0 to 43 and so
  // includes it.
  Put32(image, 40, Crc(0, image.data() + OS_IMAGE_HEADER_SIZE, image.size() - OS_IMAGE_HEADER_SIZE));
  Put32(image, 44, Crc(0, image.data(), 44));
  return image;
}

namespace {

// The header's part of the check: false (with the problem) when the image is damaged there. The body's
// checksum is the caller's.
bool CheckHeader(const unsigned char* header, OsImageKind expected, std::uint64_t regionSize, OsImageState& state) {
  // This test comes first so that nothing below reads header bytes the file or buffer does not
  // have.
  if (state.fileSize < OS_IMAGE_HEADER_SIZE) {
    state.problem = "truncated: " + std::to_string(state.fileSize) + " bytes, no whole header";
    return false;
  }
  if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || Get32(header + 44) != Crc(0, header, 44)) {
    state.problem = "bad header";
    return false;
  }
  // The fields are filled before they are checked so that the problem texts below can report what
  // the header says.
  state.kind = static_cast<OsImageKind>(Get32(header + 8));
  state.length = Get32(header + 12);
  const char* firmware = reinterpret_cast<const char*>(header + 16);
  state.identity.firmware.assign(firmware, strnlen(firmware, kFirmwareSize));
  state.identity.number = Get32(header + 32);
  state.identity.build = Get32(header + 36);
  // The boot names the image in the registry by this code: one that cannot be named is damage.
  if (!ValidFirmware(state.identity.firmware)) {
    state.problem = "bad header: its firmware code is not 1 to 15 letters and digits";
    return false;
  }
  if (state.kind != expected) {
    state.problem = std::string("bad header: ") + KindName(state.kind) + " where " + KindName(expected) + " belongs";
    return false;
  }
  // For example, a header stating 5000000 bytes against a region of 4194304 fails here, before any
  // of the body is read.
  if (state.length < OS_IMAGE_HEADER_SIZE || state.length > regionSize) {
    state.problem = "wrong size: the header states " + std::to_string(state.length) + " bytes, the region holds " +
                    std::to_string(regionSize);
    return false;
  }
  if (state.fileSize < state.length) {
    state.problem = "truncated: " + std::to_string(state.fileSize) + " of " + std::to_string(state.length) + " bytes";
    return false;
  }
  return true;
}

// whole is set only here, so any earlier failure leaves it false.
void CheckBody(std::uint32_t crc, const unsigned char* header, OsImageState& state) {
  if (crc != Get32(header + 40)) {
    state.problem = "damaged: its body does not match its checksum";
    return;
  }
  state.whole = true;
}

}  // namespace

// A file that cannot be opened returns with present false and no problem text, which lets callers
// tell a missing image from a damaged one.
OsImageState CheckOsImageFile(const std::string& hostPath, OsImageKind expected, std::uint64_t regionSize) {
  OsImageState state;
  state.kind = expected;
  const host::Fd file = host::OpenFile(hostPath, host::kRead);
  if (!file.ok()) return state;
  state.present = true;
  const std::optional<std::uint64_t> size = host::FileSize(file.get());
  if (!size) {
    state.problem = "cannot be read";
    return state;
  }
  state.fileSize = *size;
  unsigned char header[OS_IMAGE_HEADER_SIZE] = {};
  // A file shorter than the header is not read. The zeroed buffer goes on to CheckHeader, whose
  // first test reports the truncation.
  if (state.fileSize >= OS_IMAGE_HEADER_SIZE &&
      host::ReadAt(file.get(), header, sizeof header, 0) != static_cast<long>(sizeof header)) {
    state.problem = "cannot be read";
    return state;
  }
  if (!CheckHeader(header, expected, regionSize, state)) return state;
  std::uint32_t crc = 0;
  std::vector<unsigned char> chunk(1 << 20);
  // Reads at most 1 MiB at a time, from the end of the header up to the stated length, and ignores
  // bytes past length. CheckHeader has already made sure length fits in the file, so a read
  // returning 0 or less means the file shrank or the read failed.
  for (std::uint64_t at = OS_IMAGE_HEADER_SIZE; at < state.length;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), state.length - at));
    const long got = host::ReadAt(file.get(), chunk.data(), want, at);
    if (got <= 0) {
      state.problem = "cannot be read";
      return state;
    }
    crc = Crc(crc, chunk.data(), static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  CheckBody(crc, header, state);
  return state;
}

// Runs the same checks on a buffer. CheckHeader's size tests guard every read of data, and the
// body CRC covers exactly length minus the header size, ignoring any tail.
OsImageState CheckOsImageBytes(std::string_view bytes, OsImageKind expected, std::uint64_t regionSize) {
  OsImageState state;
  state.kind = expected;
  state.present = true;
  state.fileSize = bytes.size();
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!CheckHeader(data, expected, regionSize, state)) return state;
  CheckBody(Crc(0, data + OS_IMAGE_HEADER_SIZE, state.length - OS_IMAGE_HEADER_SIZE), data, state);
  return state;
}

OsImageState CheckNandImage(const Panel& panel, DWORD imageType) {
  // Any type other than NAND_IMAGE_EBOOT is checked as the kernel image, against the kernel
  // region.
  const bool eboot = imageType == NAND_IMAGE_EBOOT;
  return CheckOsImageFile(detail::storage::NandImagePath(panel, imageType),
                          eboot ? OsImageKind::kBootLoader : OsImageKind::kKernel,
                          eboot ? NAND_EBOOT_REGION : NAND_NK_REGION);
}

// Creates the dev directory, then replaces the whole file through WriteFileAtomic. Either failure
// becomes a PanelError that names the image.
void WriteNandImage(const Panel& panel, DWORD imageType, std::string_view bytes) {
  if (!host::MakeDirs(panel.DevDir()) ||
      !host::WriteFileAtomic(detail::storage::NandImagePath(panel, imageType), bytes))
    throw PanelError("cannot write the " + std::string(imageType == NAND_IMAGE_EBOOT ? "boot-loader" : "kernel") +
                     " image into the NAND");
}

// Writes the ORVA version values and the init entries that depend on the image number under
// HKEY_LOCAL_MACHINE, then flushes. Any registry failure throws PanelError.
void WriteImageRegistry(const OsImageIdentity& identity) {
  auto key = [](const wchar_t* path) {
    HKEY created = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &created, &disposition) != ERROR_SUCCESS)
      throw PanelError("cannot write the image's own registry");
    return UniqueKey(created);
  };
  auto set = [](HKEY key, const wchar_t* name, DWORD type, const std::string& bytes) {
    if (RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                       static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS)
      throw PanelError("cannot write the image's own registry");
  };
  // REG_SZ data is UTF-16LE, with its terminating zero unit counted in the size.
  auto text = [](const std::wstring& value) { return detail::ToUtf16Le(value) + std::string(2, '\0'); };
  // The build is stored as REG_DWORD, which takes four little-endian bytes.
  std::string build(4, '\0');
  for (int i = 0; i < 4; ++i) build[i] = static_cast<char>((identity.build >> (8 * i)) & 0xFF);

  const UniqueKey orva = key(L"ORVA");
  set(orva.get(), L"Version", REG_SZ, text(OsImageVersionText(identity)));
  set(orva.get(), L"build", REG_DWORD, build);
  // Images from 13 on start the manager's helper at boot, after the shell (Launch50).
  const UniqueKey init = key(L"init");
  if (identity.number >= 13) {
    set(init.get(), L"Launch61", REG_SZ, text(L"\\MMCMemory\\Vestrum\\VestrumHelper.exe"));
    set(init.get(), L"Depend61", REG_BINARY, std::string("\x32\x00", 2));
  } else {
    // An older image must not keep the entries a newer image left behind. A value that is already
    // absent counts as success.
    for (const wchar_t* name : {L"Launch61", L"Depend61"}) {
      const LONG removed = RegDeleteValueW(init.get(), name);
      if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) throw PanelError("cannot write the image's own registry");
    }
  }
  // Flushes so the values reach the registry store before the function returns.
  if (RegFlushKey(HKEY_LOCAL_MACHINE) != ERROR_SUCCESS) throw PanelError("cannot write the image's own registry");
}

}  // namespace ce
