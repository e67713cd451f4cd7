// Operations of the tag database on its in-memory image. Each one changes the image only, and
// lists the byte ranges it changed in the order in which they must reach the EEPROM: after every
// single write the EEPROM still holds a chain with a findable end record and the tag's old or new
// value, so an interrupted write-back loses nothing that was there before.
//
// The ids and lengths that applications may use are checked by the tag library's exports; these
// operations refuse only what cannot form a record.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tagvault/TagRecord.h"

namespace tagvault {

constexpr std::int32_t kTagAlreadyFormatted = -1401;

struct ByteRange {
  int offset = 0;
  int length = 0;
};

// The ranges an operation changed, in write-back order.
struct TagWriteBack {
  std::array<ByteRange, 3> ranges{};
  int count = 0;

  void Add(int offset, int length) { ranges[count++] = {offset, length}; }
  std::span<const ByteRange> View() const { return std::span<const ByteRange>(ranges).first(count); }
};

// True when a valid end record can be found, which is what makes an image a formatted database.
bool IsTagImageFormatted(std::span<const std::uint8_t> image);

// Zeroes the image and lays out the format record at offset 0 and the end record behind it.
// kTagAlreadyFormatted when the image is formatted; kTagNoRoom when it is too small for both.
std::int32_t FormatTagImage(std::span<std::uint8_t> image, TagWriteBack& writes);

// Number of valid records of every id, free, end and format records included. The status is
// kTagDamaged when damaged bytes were met before the last record counted, else kTagOk.
int CountTagRecords(std::span<const std::uint8_t> image, std::int32_t& status);

// The data of the first record with the id: kTagOk, or kTagNotFound.
std::int32_t FindTagData(std::span<const std::uint8_t> image, int id, std::span<const std::uint8_t>& data);

// Creates or replaces a tag. The same length is rebuilt in place; another length leaves the old
// record as a free record of its own size. A new record takes the first free record of exactly its
// total length, or else the end record's place, with a new end record behind it. Where it goes is
// settled before anything changes: when the record fits nowhere (kTagNoRoom) or no end record can
// be found (that search's status), the image, the old record included, stays as it was.
std::int32_t SetTagRecord(std::span<std::uint8_t> image, int id, std::span<const std::uint8_t> data,
                          TagWriteBack& writes);

// Turns the first record with the id into a free record of the same size with zero data.
// kTagNotFound when there is none.
std::int32_t DeleteTagRecord(std::span<std::uint8_t> image, int id, TagWriteBack& writes);

}  // namespace tagvault
