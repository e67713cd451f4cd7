/*
 * NAND image transfer through vendor disk I/O controls. A boot-loader or kernel image is written
 * block by block into its host file, from block 0 on and in order; an end request cuts the file to
 * the blocks written and syncs it. Reads show the flash as the driver lays it out, with a boot
 * record ahead of the boot-loader image, and return 0xFF wherever there is no data. A session
 * keeps the open file, its image type and the next block expected between calls; staging files
 * left in the dev folder are removed separately.
 */
#include "devices/storage/NandImages.h"

#include <algorithm>
#include <cstring>

#include "ce/device.h"
#include "panel/os_image.h"
#include "host/fs.h"

namespace ce::detail::storage {
namespace {

// Copied rather than cast, so the input needs no alignment; only the boot-loader and kernel types
// are accepted.
std::optional<NAND_IMAGE_REQUEST> Header(const BYTE* in, DWORD inSize) {
  if (!in || inSize < sizeof(NAND_IMAGE_REQUEST)) return std::nullopt;
  NAND_IMAGE_REQUEST r;
  std::memcpy(&r, in, sizeof r);
  if (r.imageType != NAND_IMAGE_EBOOT && r.imageType != NAND_IMAGE_NK) return std::nullopt;
  return r;
}

// The driver's record ahead of the boot loader: "NANDBOOT", the length of the boot-loader image
// (little-endian), erased bytes after it.
std::string BootRecord(const host::Fd& image) {
  // Missing or unreadable image gives length 0, with only bytes 0 to 11 set and the rest 0xFF.
  std::string record(NAND_EBOOT_RECORD_SIZE, '\xFF');
  const std::uint64_t length = image.ok() ? host::FileSize(image.get()).value_or(0) : 0;
  record.replace(0, 8, "NANDBOOT");
  for (int i = 0; i < 4; ++i) record[8 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  return record;
}

std::uint64_t Region(DWORD type) { return type == NAND_IMAGE_EBOOT ? NAND_EBOOT_REGION : NAND_NK_REGION; }

}  // namespace

std::string NandImagePath(const Panel& panel, DWORD imageType) {
  const auto paths = PathsOf(panel);
  return imageType == NAND_IMAGE_EBOOT ? paths.BootLoaderImage() : paths.KernelImage();
}

void RemoveStagingLeftovers(const Panel& panel) {
  const auto entries = host::ListFolder(panel.DevDir());
  if (!entries) return;
  // A name starting with any of the prefixes is removed; rfind at position 0 is a prefix test.
  for (const host::FolderEntry& entry : *entries)
    for (const char* prefix : {"eboot.nb0.writing.", "nk.nb0.writing.", "eboot.nb0.tmp.", "nk.nb0.tmp."})
      if (entry.kind == host::EntryKind::File && entry.name.rfind(prefix, 0) == 0)
        host::Remove(panel.DevDir() + "/" + entry.name);
}

// Closing the session keeps the blocks already written.
NandImageSession::~NandImageSession() { Drop(); }

// The blocks written stay where they are.
void NandImageSession::Drop() {
  file_.Reset();
  nextBlock_ = 0;
}

DWORD NandImageSession::BlockSize() const { return panel_->Config()->nandBlockSize; }

DWORD NandImageSession::IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) {
  done = 0;
  switch (code) {
    case IOCTL_DISK_VENDOR_INFO:
      return Information(out, outSize, done);
    // Here the output buffer carries the block's data into the write.
    case IOCTL_DISK_VENDOR_WRITE_IMAGE:
      return WriteBlock(in, inSize, out, outSize);
    case IOCTL_DISK_VENDOR_END_IMAGE:
      return EndImage(in, inSize);
    case IOCTL_DISK_VENDOR_READ_IMAGE:
      return ReadBlock(in, inSize, out, outSize, done);
    default:
      return ERROR_NOT_SUPPORTED;
  }
}

DWORD NandImageSession::Information(BYTE* out, DWORD outSize, DWORD& done) {
  if (!out || outSize < sizeof(NAND_IMAGE_REQUEST)) return ERROR_INVALID_PARAMETER;
  NAND_IMAGE_REQUEST answer{0, 0, BlockSize()};
  std::memcpy(out, &answer, sizeof answer);
  done = sizeof answer;
  return 0;
}

// Region limit example: with 0x20000-byte blocks and a 0x80000-byte region, blocks 0 to 3 fit, and
// block 4 needs 5 times 0x20000 bytes, so it fails with ERROR_DISK_FULL.
DWORD NandImageSession::WriteBlock(const BYTE* in, DWORD inSize, const BYTE* data, DWORD dataSize) {
  auto r = Header(in, inSize);
  const DWORD blockSize = BlockSize();
  if (!r || r->blockSize != blockSize || !data || dataSize != blockSize) return ERROR_INVALID_PARAMETER;
  if (r->blockIndex != 0 && (!file_.ok() || r->imageType != writingType_ || r->blockIndex != nextBlock_))
    return ERROR_INVALID_PARAMETER;  // blocks of one image come in order, from block 0
  if ((static_cast<std::uint64_t>(r->blockIndex) + 1) * blockSize > Region(r->imageType)) return ERROR_DISK_FULL;
  if (r->blockIndex == 0) {
    // The image is written over the one in place, from its first byte on.
    Drop();
    // Opened without truncating, so an older, longer image keeps its tail until EndImage cuts it.
    file_ = host::OpenFile(NandImagePath(*panel_, r->imageType), host::kWrite | host::kCreate);
    if (!file_.ok()) return ERROR_WRITE_FAULT;
    writingType_ = r->imageType;
  }
  if (!host::WriteAll(file_.get(), data, dataSize)) {
    // After a failed write the session is dropped, so the image must be sent again from block 0.
    Drop();
    return ERROR_WRITE_FAULT;
  }
  nextBlock_ = r->blockIndex + 1;
  return 0;
}

// An end request for a type that has no open session makes that image empty.
DWORD NandImageSession::EndImage(const BYTE* in, DWORD inSize) {
  auto r = Header(in, inSize);
  if (!r) return ERROR_INVALID_PARAMETER;
  if (!file_.ok() || writingType_ != r->imageType) {
    // No block of this image was written: the image is empty, its region erased.
    host::Fd image = host::OpenFile(NandImagePath(*panel_, r->imageType), host::kWrite | host::kCreate | host::kTruncate);
    return image.ok() && host::SyncFile(image.get()) && image.Close() ? 0 : ERROR_WRITE_FAULT;
  }
  // The rest of the region, where a longer old image may have ended, is erased.
  const std::uint64_t written = static_cast<std::uint64_t>(nextBlock_) * BlockSize();
  // The file is closed even when resizing or syncing fails, and the result reports all three
  // steps.
  bool ok = host::Resize(file_.get(), written) && host::SyncFile(file_.get());
  ok = file_.Close() && ok;
  nextBlock_ = 0;
  return ok ? 0 : ERROR_WRITE_FAULT;
}

// Offsets are in flash space: for the boot loader, the record fills the first lead bytes and image
// byte 0 follows it. With a 2048-byte record and 4096-byte blocks, block 0 holds the record and
// then image bytes 0 to 2047, and block 1 holds image bytes 2048 to 6143. Bytes past the image's
// end stay 0xFF.
DWORD NandImageSession::ReadBlock(const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) {
  auto r = Header(in, inSize);
  const DWORD blockSize = BlockSize();
  if (!r || r->blockSize != blockSize || !out || outSize < blockSize) return ERROR_INVALID_PARAMETER;
  // The boot loader's region begins with the driver's boot record.
  const std::uint64_t lead = r->imageType == NAND_IMAGE_EBOOT ? NAND_EBOOT_RECORD_SIZE : 0;
  std::uint64_t offset = static_cast<std::uint64_t>(r->blockIndex) * blockSize;
  if (offset + blockSize > lead + Region(r->imageType)) return ERROR_INVALID_PARAMETER;
  std::memset(out, 0xFF, blockSize);
  host::Fd image = host::OpenFile(NandImagePath(*panel_, r->imageType), host::kRead);
  if (offset < lead) {
    const std::string record = BootRecord(image);
    const std::uint64_t count = std::min<std::uint64_t>(lead - offset, blockSize);
    std::memcpy(out, record.data() + offset, static_cast<std::size_t>(count));
  }
  // Flash bytes from the end of the record on are the image's.
  const DWORD skip = offset < lead ? static_cast<DWORD>(std::min<std::uint64_t>(lead - offset, blockSize)) : 0;
  // With no image file, the block holds only the record and 0xFF; only a read error fails.
  if (image.ok() && skip < blockSize &&
      host::ReadAt(image.get(), out + skip, blockSize - skip, offset + skip - lead) < 0)
    return ERROR_READ_FAULT;
  done = blockSize;
  return 0;
}

}  // namespace ce::detail::storage
