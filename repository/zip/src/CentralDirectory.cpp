/*
 * Finds the end record by scanning the source's tail backwards, and takes counts and offsets from
 * a Zip64 end record when a locator stands just before it. The directory records are then walked
 * through a Cursor that reads the source in 64 KiB windows. Locate must succeed before
 * ReadEntries, which relies on the entries_, offset_, size_, shift_ and countBySize_ it sets.
 * Offsets stored in the archive count from the archive's own start, and shift_ moves them past any
 * bytes in front of it.
 */
#include "CentralDirectory.h"

#include <algorithm>

namespace zip::detail {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kRecordSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kRecordSize = 46;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;

// Little-endian, as zip stores every number; callers make sure the bytes are there.
std::uint16_t U16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const std::uint8_t* p) { return U16(p) | static_cast<std::uint32_t>(U16(p + 2)) << 16; }
std::uint64_t U64(const std::uint8_t* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

// Reads the directory front to back through one window of the source.
class Cursor {
 public:
  Cursor(ArchiveSource& source, std::uint64_t offset, std::uint64_t end) : source_(source), offset_(offset), end_(end) {}

  bool AtEnd() const { return offset_ >= end_; }
  // The next n bytes, or none when they go beyond the directory.
  const std::uint8_t* Take(std::size_t n) {
    // Refuses bytes past end_ without computing offset_ + n, so the check cannot overflow.
    if (offset_ > end_ || n > end_ - offset_) return nullptr;
    // A new window starts at offset_ and holds at least n bytes, or kWindow when more remain. The
    // returned pointer holds only until the next Take that moves the window, so each piece is used
    // before the next Take.
    if (offset_ < windowStart_ || offset_ + n > windowStart_ + window_.size()) {
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(end_ - offset_, std::max<std::size_t>(n, kWindow)));
      window_.resize(length);
      if (!source_.ReadAt(offset_, window_.data(), length)) return nullptr;
      windowStart_ = offset_;
    }
    const std::uint8_t* p = window_.data() + (offset_ - windowStart_);
    offset_ += n;
    return p;
  }

 private:
  static constexpr std::size_t kWindow = 1 << 16;
  ArchiveSource& source_;
  std::uint64_t offset_;
  std::uint64_t end_;
  std::uint64_t windowStart_ = 0;
  std::vector<std::uint8_t> window_;
};

// The Zip64 extra field fills in the fields whose 32-bit (16-bit) form holds the marker, in the
// order size, compressed size, offset, disk. False when it claims fewer bytes than that needs.
bool ApplyZip64(const std::uint8_t* extra, std::size_t length, StoredEntry& entry, bool sizeMarked,
                bool compressedMarked, bool offsetMarked) {
  std::size_t at = 0;
  // length - at cannot wrap: at grows by 4 only when at least 4 bytes remain, and by dataSize only
  // when it fits.
  while (length - at >= 4) {
    const std::uint16_t id = U16(extra + at);
    const std::uint16_t dataSize = U16(extra + at + 2);
    at += 4;
    if (dataSize > length - at) return false;
    // Only the first 0x0001 block is read, and only marked fields take a value from it, in order:
    // an entry with size and offset marked reads size at byte 0 and offset at byte 8.
    if (id == 0x0001) {
      const std::uint8_t* data = extra + at;
      std::size_t used = 0;
      auto next = [&](std::uint64_t& field) {
        if (dataSize - used < 8) return false;
        field = U64(data + used);
        used += 8;
        return true;
      };
      if (sizeMarked && !next(entry.size)) return false;
      if (compressedMarked && !next(entry.compressedSize)) return false;
      if (offsetMarked && !next(entry.localHeader)) return false;
      return true;
    }
    at += dataSize;
  }
  // A marked field without its Zip64 value cannot be read.
  return !sizeMarked && !compressedMarked && !offsetMarked;
}

}  // namespace

bool CentralDirectory::Locate(ArchiveSource& source) {
  const std::uint64_t size = source.Size();
  if (size < kEndSize) return false;
  // The end record is 22 bytes plus a comment of at most 65,535, so its signature lies within the
  // last 65,557 bytes.
  const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size, 0xFFFF + kEndSize));
  std::vector<std::uint8_t> bytes(tail);
  const std::uint64_t tailStart = size - tail;
  if (!source.ReadAt(tailStart, bytes.data(), tail)) return false;
  // The last end signature that leaves room for the whole record.
  std::size_t at = tail - kEndSize + 1;
  do {
    --at;
    if (U32(bytes.data() + at) != kEndSignature) continue;
    const std::uint8_t* end = bytes.data() + at;
    const std::uint64_t endPosition = tailStart + at;
    // The last signature found decides: a record there that spans disks, or whose two counts
    // differ, fails Locate instead of trying an earlier signature.
    if (U16(end + 4) != 0 || U16(end + 6) != 0 || U16(end + 8) != U16(end + 10)) return false;
    entries_ = U16(end + 10);
    size_ = U32(end + 12);
    offset_ = U32(end + 16);
    std::uint64_t directoryEnd = endPosition;
    endPosition_ = endPosition;
    zip64_ = false;
    // A Zip64 locator right in front of the end record points to the Zip64 end record.
    std::uint8_t locator[kLocatorSize];
    if (endPosition >= kLocatorSize && source.ReadAt(endPosition - kLocatorSize, locator, kLocatorSize) &&
        U32(locator) == kZip64LocatorSignature) {
      const std::uint64_t zip64End = U64(locator + 8);
      std::uint8_t record[kZip64EndSize];
      // The Zip64 end record must lie before the end record and describe a single disk, just as
      // the 32-bit record must.
      if (zip64End >= endPosition || !source.ReadAt(zip64End, record, kZip64EndSize) ||
          U32(record) != kZip64EndSignature || U32(record + 16) != 0 || U32(record + 20) != 0 ||
          U64(record + 24) != U64(record + 32))
        return false;
      entries_ = U64(record + 32);
      size_ = U64(record + 40);
      offset_ = U64(record + 48);
      directoryEnd = zip64End;
      zip64_ = true;
    }
    countBySize_ = !zip64_ && entries_ == 0xFFFF;
    // directoryEnd is where the directory actually ends; a stated directory reaching past it
    // fails.
    if (offset_ > directoryEnd || size_ > directoryEnd - offset_) return false;
    // Bytes between the stated end and the actual end count as data in front of the archive: with
    // a directory stated at 1,000 of size 200 that ends at 1,300, the shift is 100 and is added to
    // every offset.
    shift_ = directoryEnd - (offset_ + size_);
    offset_ += shift_;
    // Every record takes at least its fixed part.
    if (entries_ > size_ / kRecordSize + (size_ == 0 ? 0 : 1)) return false;
    return true;
  } while (at > 0);
  return false;
}

bool CentralDirectory::ReadEntries(ArchiveSource& source, std::vector<StoredEntry>& out, std::size_t& failedAt) const {
  Cursor cursor(source, offset_, offset_ + size_);
  for (std::uint64_t i = 0; countBySize_ ? !cursor.AtEnd() : i < entries_; ++i) {
    // Set before each record, so after a failure it names the record that failed.
    failedAt = static_cast<std::size_t>(i);
    const std::uint8_t* record = cursor.Take(kRecordSize);
    if (record == nullptr || U32(record) != kRecordSignature) return false;
    StoredEntry entry;
    entry.flags = U16(record + 8);
    entry.method = U16(record + 10);
    entry.dosDateTime = U32(record + 12);
    entry.crc = U32(record + 16);
    entry.compressedSize = U32(record + 20);
    entry.size = U32(record + 24);
    const std::uint16_t nameLength = U16(record + 28);
    const std::uint16_t extraLength = U16(record + 30);
    const std::uint16_t commentLength = U16(record + 32);
    entry.localHeader = U32(record + 42);
    const bool sizeMarked = entry.size == kMarker32;
    const bool compressedMarked = entry.compressedSize == kMarker32;
    const bool offsetMarked = entry.localHeader == kMarker32;

    const std::uint8_t* name = cursor.Take(nameLength);
    if (name == nullptr) return false;
    entry.name.assign(reinterpret_cast<const char*>(name), nameLength);
    const std::uint8_t* extra = cursor.Take(extraLength);
    if (extra == nullptr || !ApplyZip64(extra, extraLength, entry, sizeMarked, compressedMarked, offsetMarked))
      return false;
    if (cursor.Take(commentLength) == nullptr) return false;
    // Checked before the shift: a local header cannot start beyond the stated start of the
    // directory.
    if (entry.localHeader > offset_ - shift_) return false;  // entries lie in front of the directory
    entry.localHeader += shift_;
    out.push_back(std::move(entry));
  }
  return true;
}

}  // namespace zip::detail
