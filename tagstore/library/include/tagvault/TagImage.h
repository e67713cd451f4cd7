// Operations of the tag database on its in-memory image. Each one changes the image only, and
// lists the byte ranges it changed in the order in which they must reach the EEPROM: a changed tag
// is written into free space first (a free record of its length, or the end record's place with a
// new end record behind it) and only then is its old record freed, so after every single write the
// EEPROM still holds a chain with a findable end record and the tag's old or new value. The one
// exception is a full database: there a tag is rewritten in place with data of the same length, and
// a write interrupted inside that record loses the tag.
//
// Everything behind the first end record is free space: no record there is read or kept.
//
// The ids and lengths that applications may use are checked by the tag library's exports; these
// operations refuse only what cannot form a record.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tagvault/TagRecord.h"

namespace tagvault {

constexpr std::int32_t kTagAlreadyFormatted = -1401;

struct ByteRange {
  int offset = 0;
  int length = 0;
};

// The ranges an operation changed, in write-back order.
struct TagWriteBack {
  std::vector<ByteRange> ranges;

  void Add(int offset, int length) { ranges.push_back({offset, length}); }
  std::span<const ByteRange> View() const { return ranges; }
};

// True when a valid end record can be found, which is what makes an image a formatted database.
bool IsTagImageFormatted(std::span<const std::uint8_t> image);

// Zeroes the image and lays out the format record at offset 0 and the end record behind it.
// kTagAlreadyFormatted when the image is formatted; kTagNoRoom when it is too small for both.
std::int32_t FormatTagImage(std::span<std::uint8_t> image, TagWriteBack& writes);

// Number of valid records of every id, free, end and format records included. The status is
// kTagDamaged when damaged bytes were met before the last record counted, else kTagOk.
int CountTagRecords(std::span<const std::uint8_t> image, std::int32_t& status);

// The data of the first record with the id in front of the end record: kTagOk, or kTagNotFound.
std::int32_t FindTagData(std::span<const std::uint8_t> image, int id, std::span<const std::uint8_t>& data);

// Creates or replaces a tag. The new record takes the first free record of exactly its total
// length in front of the end record, or else the end record's place, with a new end record behind
// it; then every older record of the id becomes a free record of its own size. Only when it fits
// nowhere else is a record of the same length rewritten in place. Where it goes is settled before
// anything changes: when the record fits nowhere (kTagNoRoom) or no end record can be found (that
// search's status), the image stays as it was. Damaged bytes in front of the change can join with
// the new bytes into something the search takes for a record and hide the records behind it; a
// change after which any tag would not answer as it should is undone (kTagDamaged).
std::int32_t SetTagRecord(std::span<std::uint8_t> image, int id, std::span<const std::uint8_t> data,
                          TagWriteBack& writes);

// Turns the records with the id into free records of the same size with zero data. kTagNotFound
// when there is none; kTagDamaged, with the image as it was, as for SetTagRecord.
std::int32_t DeleteTagRecord(std::span<std::uint8_t> image, int id, TagWriteBack& writes);

}  // namespace tagvault
