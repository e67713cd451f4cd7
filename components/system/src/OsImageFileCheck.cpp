/*
 * Checks an image file in one pass as its bytes arrive. Add keeps the first OS_IMAGE_HEADER_SIZE
 * bytes in header_, takes the stated length once they are whole, and folds only the bytes between
 * the header's end and that length into a running CRC-32, while total_ counts every byte. After
 * the last Add, Finish asks Problem, then compares Identity with the claimed image, and throws
 * through Refuse on the first mismatch.
 */
#include "OsImageFileCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "system/WinCeOsImageException.h"

namespace repository {

namespace {

std::uint32_t Crc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(::crc32_z(crc, data, size));
}

const wchar_t* KindName(ce::DWORD kind) {
  switch (kind) {
    case ce::OS_IMAGE_BOOT_LOADER:
      return L"a boot-loader image";
    case ce::OS_IMAGE_KERNEL:
      return L"a kernel image";
    case ce::OS_IMAGE_KERNEL_BIN:
      return L"a kernel image in .bin form";
    default:
      return L"an image of unknown kind";
  }
}

std::wstring VersionText(const std::wstring& firmware, std::uint32_t number, std::uint32_t build) {
  return firmware + L"." + std::to_wstring(number) + L" build " + std::to_wstring(build);
}

}  // namespace

OsImageFileCheck::OsImageFileCheck(std::wstring file, ce::DWORD kind, const OsImageVersion& claimed)
    : file_(std::move(file)), kind_(kind), claimed_(claimed) {}

void OsImageFileCheck::Add(const std::uint8_t* data, std::size_t size) {
  if (total_ < ce::OS_IMAGE_HEADER_SIZE) {
    // count is at most the header bytes still missing, so a chunk that crosses the header's end
    // splits: with 4 header bytes missing and a chunk of 10, 4 go into header_ and 6 go on to the
    // body checksum.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size, ce::OS_IMAGE_HEADER_SIZE - total_));
    std::memcpy(header_ + total_, data, count);
    total_ += count;
    data += count;
    size -= count;
    // length_ stays 0 until the header is whole, so no byte is checksummed before then, and a
    // stated length at or below the header size leaves crc_ at 0.
    if (total_ == ce::OS_IMAGE_HEADER_SIZE) length_ = ce::ReadOsImageHeader(header_).length;
  }
  // The body: from the end of the header to the length the header states.
  if (size > 0 && total_ < length_)
    crc_ = Crc(crc_, data, static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - total_)));
  // Bytes past the stated length are counted too, so a file longer than its header says still
  // passes; only a shorter one is reported truncated.
  total_ += size;
}

void OsImageFileCheck::Refuse(const std::wstring& problem) const {
  throw WinCeOsImageException(L"The image file " + file_ + L" of " +
                              VersionText(claimed_.firmware, claimed_.version.number, claimed_.version.build) +
                              L" cannot be written: " + problem);
}

std::wstring OsImageFileCheck::Problem() const {
  if (total_ < ce::OS_IMAGE_HEADER_SIZE) return L"it has no whole header";
  const ce::OS_IMAGE_HEADER header = ce::ReadOsImageHeader(header_);
  if (std::memcmp(header.magic, ce::OS_IMAGE_MAGIC, sizeof header.magic) != 0 ||
      header.headerCrc != Crc(0, header_, ce::OS_IMAGE_HEADER_CHECKED))
    return L"its header is damaged";
  if (header.kind != kind_)
    return std::wstring(L"it holds ") + KindName(header.kind) + L" where " + KindName(kind_) + L" belongs";
  if (header.length < ce::OS_IMAGE_HEADER_SIZE || header.length > total_)
    return L"it is truncated (" + std::to_wstring(total_) + L" bytes, its header states " +
           std::to_wstring(header.length) + L")";
  if (header.bodyCrc != crc_) return L"it is damaged (its body does not match its checksum)";
  return {};
}

OsImageVersion OsImageFileCheck::Identity() const {
  const ce::OS_IMAGE_HEADER header = ce::ReadOsImageHeader(header_);
  OsImageVersion identity;
  // The firmware field is read as narrow bytes up to the first NUL or the field's end, each
  // widened to the same code point without decoding.
  for (std::size_t i = 0; i < ce::OS_IMAGE_FIRMWARE_SIZE && header.firmware[i] != 0; ++i)
    identity.firmware += static_cast<wchar_t>(static_cast<unsigned char>(header.firmware[i]));
  identity.version = {header.number, header.build};
  return identity;
}

void OsImageFileCheck::Finish() const {
  // Problem runs first, so Identity only ever reads a header already found whole and sound.
  if (const std::wstring problem = Problem(); !problem.empty()) Refuse(problem);
  const OsImageVersion held = Identity();
  if (!(held == claimed_)) Refuse(L"it holds the image " + VersionText(held.firmware, held.version.number, held.version.build));
}

}  // namespace repository
