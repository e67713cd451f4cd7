// The tag record format: the EEPROM holds a chain of self-checking records from offset 0, each
// carrying one tag, and the tag library keeps a byte-for-byte copy of it in memory (the image).
//
//   offset 0          2 bytes  header, big-endian: bits 15..6 tag id, bits 5..0 total length
//   offset 2          n bytes  tag data (total = n + 4)
//   offset total - 2  2 bytes  CRC-16/MODBUS over header and data, little-endian
//
// Every function here works on the image alone; writing changed bytes to the EEPROM is the
// caller's step.
#pragma once

#include <cstdint>
#include <span>

namespace tagvault {

// Tag ids with a fixed meaning.
constexpr int kFreeTagId = 0;     // space left by a deleted or moved tag
constexpr int kEndTagId = 1;      // no data; marks where the next new record goes
constexpr int kFormatTagId = 2;   // 4 data bytes 01 00 00 00 at offset 0
constexpr int kFirstUserTagId = 784;  // applications may write and delete 784..1006
constexpr int kReadableTagLimit = 1007;  // applications may read ids below this
constexpr int kMaxBuildTagId = 1007;     // highest id the writer builds
constexpr int kAnyTagId = 1023;          // never stored: the search's wildcard

constexpr int kRecordOverhead = 4;     // header + CRC
constexpr int kMaxRecordLength = 59;   // longest record the writer builds
constexpr int kMaxDataLength = kMaxRecordLength - kRecordOverhead;
constexpr int kMaxImageSize = 4096;
constexpr std::uint16_t kNoRecord = 0xFFFF;

// Error and status codes, as the tag library reports them.
constexpr std::int32_t kTagOk = 0;
constexpr std::int32_t kTagDamaged = -1;  // damaged bytes were skipped (a status, not a failure)
constexpr std::int32_t kTagNotFound = -3;
constexpr std::int32_t kTagNoRoom = -1300;

// CRC-16/MODBUS of the first count bytes; 0xFFFF for a count of 0 or less.
std::uint16_t ComputeTagCrc(const std::uint8_t* bytes, int count);

// True when the CRC over the first total - 2 bytes equals the little-endian value behind them.
bool CheckTagRecordCrc(const std::uint8_t* record, int total);

struct TagHeader {
  int id;     // 0..1023
  int total;  // 0..63
};
TagHeader DecodeTagHeader(std::uint8_t high, std::uint8_t low);

// Offset of the first valid record with the wanted id (or any id for kAnyTagId) at or after
// start, or kNoRecord. Every search walks the chain from offset 0; bytes that do not form a valid
// record are skipped one at a time and set the status to kTagDamaged. A record counts as valid
// only when it ends at least five bytes before the end of the image.
std::uint16_t FindTagRecord(std::span<const std::uint8_t> image, int wantedId, int start,
                            std::int32_t& status);
// The same walk resumed at position, which must be a place the walk from offset 0 reaches (0, or a
// record it found plus that record's total): the first valid record with the wanted id at or after
// position, as FindTagRecord(image, wantedId, position) answers it, without walking the records in
// front again. The status covers the bytes walked here only. One pass over the chain thus costs one
// walk instead of one per record.
std::uint16_t FindNextTagRecord(std::span<const std::uint8_t> image, int wantedId, int position,
                                std::int32_t& status);

// Builds a record at offset: header, the data when given (without data the bytes already there
// stay, which turns a record into a free record of the same size), CRC. Answers the offset just
// after the record, or kNoRecord with kTagNoRoom for an id above kMaxBuildTagId, a record longer
// than kMaxRecordLength, or a record the search could not find again; the image is then unchanged.
std::uint16_t WriteTagRecord(std::span<std::uint8_t> image, int id, int dataLength,
                             const std::uint8_t* data, int offset, std::int32_t& error);

}  // namespace tagvault
