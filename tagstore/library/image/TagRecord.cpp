/*
 * Encodes, checks and searches the records of a tag image. A record is a big-endian two-byte
 * header holding a 10-bit id and a 6-bit total length, then its data, then a 16-bit CRC over
 * header and data stored low byte first. Walk steps record by record and slides one byte past
 * anything that fails the length, bounds or CRC checks; both searches are built on it.
 * WriteTagRecord and BuildRecord place records only where Findable says a later walk can still
 * reach them.
 */
#include "tagvault/TagRecord.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "TagRecordInternal.h"

namespace tagvault {
namespace {

// Byte lookup table for a reflected 16-bit CRC: entry i is i shifted right eight times, with
// 0xA001 XORed in whenever a 1 bit drops out; it is built at compile time.
constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}
constexpr auto kCrcTable = MakeCrcTable();

}  // namespace

// Starts at 0xFFFF and folds in one byte per step through the table, with no final XOR; a count of
// 0 gives 0xFFFF.
std::uint16_t ComputeTagCrc(const std::uint8_t* bytes, int count) {
  std::uint16_t crc = 0xFFFF;
  for (int i = 0; i < count; ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ bytes[i]) & 0xFF]);
  return crc;
}

// The stored CRC sits in the record's last two bytes, low byte first; a total under 2 has no room
// for it and fails.
bool CheckTagRecordCrc(const std::uint8_t* record, int total) {
  if (total < 2) return false;
  const std::uint16_t stored = static_cast<std::uint16_t>(record[total - 2] | (record[total - 1] << 8));
  return ComputeTagCrc(record, total - 2) == stored;
}

// High byte 0x01 and low byte 0x48 give 0x148, so id 5 and total 8.
TagHeader DecodeTagHeader(std::uint8_t high, std::uint8_t low) {
  const unsigned value = (static_cast<unsigned>(high) << 8) | low;
  return {static_cast<int>(value >> 6), static_cast<int>(value & 0x3F)};
}

namespace detail {

std::span<const std::uint8_t> Clamp(std::span<const std::uint8_t> image) {
  // Bytes beyond kMaxImageSize are ignored, so oversized buffers behave like their first
  // kMaxImageSize bytes.
  return image.first(std::min<std::size_t>(image.size(), kMaxImageSize));
}
std::span<std::uint8_t> Clamp(std::span<std::uint8_t> image) {
  return image.first(std::min<std::size_t>(image.size(), kMaxImageSize));
}

bool Findable(int imageSize, int offset, int total) {
  // A record must start at 0 or later and end strictly before the last four bytes; in a 2048-byte
  // image a record at 2036 of total 8 ends at 2044, which is not below 2044, so it is refused.
  return offset >= 0 && offset + total < imageSize - 4;
}

// Packs the header without range checks, so callers keep id and total in range and the record
// inside the image; a null data keeps the bytes already there, and the CRC is recomputed either
// way.
void BuildRecord(std::span<std::uint8_t> image, int offset, int id, int total, const std::uint8_t* data) {
  std::uint8_t* record = image.data() + offset;
  const unsigned header = (static_cast<unsigned>(id) << 6) | static_cast<unsigned>(total);
  record[0] = static_cast<std::uint8_t>(header >> 8);
  record[1] = static_cast<std::uint8_t>(header);
  if (data != nullptr && total > kRecordOverhead) std::memcpy(record + 2, data, total - kRecordOverhead);
  const std::uint16_t crc = ComputeTagCrc(record, total - 2);
  record[total - 2] = static_cast<std::uint8_t>(crc);
  record[total - 1] = static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace detail

namespace {

// The chain walk from position, a place the walk from offset 0 reaches.
std::uint16_t Walk(std::span<const std::uint8_t> image, int wantedId, int position, int start, std::int32_t& status) {
  image = detail::Clamp(image);
  const int limit = static_cast<int>(image.size()) - 4;
  status = kTagOk;
  // position is where stepping begins and start is the first offset a match may be reported at;
  // records before start are stepped over whole.
  if (start >= limit || position < 0) return kNoRecord;
  while (position < limit) {
    const TagHeader header = DecodeTagHeader(image[position], image[position + 1]);
    // A record that is too short, would not be findable, or fails its CRC marks status
    // kTagDamaged, and the walk retries one byte further; status stays damaged even when a later
    // record matches.
    if (header.total < kRecordOverhead || !detail::Findable(static_cast<int>(image.size()), position, header.total) ||
        !CheckTagRecordCrc(image.data() + position, header.total)) {
      status = kTagDamaged;
      ++position;  // resynchronise on the next byte
      continue;
    }
    if ((header.id == wantedId || wantedId == kAnyTagId) && position >= start) return static_cast<std::uint16_t>(position);
    position += header.total;
  }
  return kNoRecord;
}

}  // namespace

std::uint16_t FindTagRecord(std::span<const std::uint8_t> image, int wantedId, int start, std::int32_t& status) {
  return Walk(image, wantedId, 0, start, status);
}

std::uint16_t FindNextTagRecord(std::span<const std::uint8_t> image, int wantedId, int position, std::int32_t& status) {
  return Walk(image, wantedId, position, position, status);
}

std::uint16_t WriteTagRecord(std::span<std::uint8_t> image, int id, int dataLength, const std::uint8_t* data,
                             int offset, std::int32_t& error) {
  image = detail::Clamp(image);
  // A large dataLength could overflow the 6-bit total field; the kMaxRecordLength check refuses it
  // before BuildRecord packs the header.
  const int total = dataLength + kRecordOverhead;
  // One bound for writer and search: a record that could not be found again is never built, so
  // a new end record cannot slip into the last bytes where the chain no longer reaches it.
  if (id < 0 || id > kMaxBuildTagId || dataLength < 0 || total > kMaxRecordLength ||
      !detail::Findable(static_cast<int>(image.size()), offset, total)) {
    error = kTagNoRoom;
    return kNoRecord;
  }
  detail::BuildRecord(image, offset, id, total, data);
  error = kTagOk;
  // The offset just past the new record, where the next record may follow.
  return static_cast<std::uint16_t>(offset + total);
}

}  // namespace tagvault
