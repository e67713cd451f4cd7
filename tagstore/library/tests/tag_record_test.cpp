// Record layout, CRC and the chain search on hand-built images.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tagvault/TagRecord.h"

namespace tagvault {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// Yields bytes 0, 1, ..., n-1, so every position in a payload is distinct and easy to spot in an
// expected dump.
Bytes Counting(int n) {
  Bytes out(n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
  return out;
}

// A formatted image: format record, end record, zeros.
Bytes Formatted(int size) {
  Bytes image(size, 0);
  // These are the stored bytes WriterBuildsTheStoredBytes expects for the format record and then
  // the end record, so the end record sits at offset 8 and every byte after offset 11 stays zero.
  const Bytes head = Hex("00 88 01 00 00 00 E1 F8 00 44 01 83");
  std::copy(head.begin(), head.end(), image.begin());
  return image;
}

// A zero or negative count hashes nothing and gives 0xFFFF; the stored cases show the CRC kept low
// byte first, as 0xF8E1 becomes E1 F8.
TEST(TagCrc, CheckValues) {
  struct Case {
    Bytes bytes;
    int count;
    std::uint16_t crc;
  } cases[] = {
      {Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 9, 0x4B37},
      {Hex("00 88 01 00 00 00"), 6, 0xF8E1},  // format record, stored E1 F8
      {Hex("00 44"), 2, 0x8301},              // end record, stored 01 83
      {Hex("00"), 1, 0x40BF},
      {Hex("12 34"), 0, 0xFFFF},
      {Hex("12 34"), -5, 0xFFFF},
  };
  // Streams the count so that a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(ComputeTagCrc(c.bytes.data(), c.count), c.crc) << c.count;
}

// Each record is written at offset 3 of a buffer filled with 0xEE, so the checks can see that both
// neighbours stay untouched.
TEST(TagRecordLayout, WriterBuildsTheStoredBytes) {
  struct Case {
    int id;
    Bytes data;
    std::string stored;
  } cases[] = {
      {kFormatTagId, Hex("01 00 00 00"), "00 88 01 00 00 00 E1 F8"},
      {kEndTagId, {}, "00 44 01 83"},
      {kFreeTagId, {}, "00 04 00 73"},
      {kFreeTagId, Hex("AA BB CC"), "00 07 AA BB CC 77 F1"},
      {18, Hex("34 12"), "04 86 34 12 76 30"},
      {784, Hex("12 34"), "C4 06 12 34 D0 62"},
      {kMaxBuildTagId, Counting(kMaxDataLength),
       "FB FB 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F"
       " 20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 D5 CF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Bytes stored = Hex(c.stored);
    const int total = static_cast<int>(stored.size());
    Bytes image(128, 0xEE);
    std::int32_t error = 99;
    // The return value is the offset just past the record; for example tag 18 with two data bytes
    // stores six bytes, so 3 + 6 = 9.
    EXPECT_EQ(WriteTagRecord(image, c.id, static_cast<int>(c.data.size()), c.data.data(), 3, error), 3 + total);
    EXPECT_EQ(error, kTagOk);
    EXPECT_EQ(Bytes(image.begin() + 3, image.begin() + 3 + total), stored);
    EXPECT_EQ(image[2], 0xEE);
    EXPECT_EQ(image[3 + total], 0xEE);

    // Decoding the first two stored bytes must give back the id and the total size, which ties the
    // writer to the header decoder.
    const TagHeader header = DecodeTagHeader(stored[0], stored[1]);
    EXPECT_EQ(header.id, c.id);
    EXPECT_EQ(header.total, total);
    EXPECT_TRUE(CheckTagRecordCrc(stored.data(), total));
    // Flipping one bit of any single byte, whether header, data or CRC, must make the CRC check
    // fail.
    for (int i = 0; i < total; ++i) {
      Bytes damaged = stored;
      damaged[i] ^= 0x10;
      EXPECT_FALSE(CheckTagRecordCrc(damaged.data(), total)) << "byte " << i;
    }
  }
  const TagHeader widest = DecodeTagHeader(0xFF, 0xFF);
  EXPECT_EQ(widest.id, 1023);
  EXPECT_EQ(widest.total, 63);
}

// A refused write must return kNoRecord, set kTagNoRoom and leave the image byte for byte as it
// was, while an accepted one must be found again by a search starting at its own offset.
TEST(TagRecordLayout, WriterRefusesWhatCannotFormAFindableRecord) {
  const Bytes data = Counting(60);
  struct Case {
    int id, length, offset, size;
    bool accepted;
  } cases[] = {
      {kMaxBuildTagId, 2, 8, 64, true},
      {kMaxBuildTagId + 1, 2, 8, 64, false},
      {-1, 2, 8, 64, false},
      {800, kMaxDataLength, 0, 64, true},
      {800, kMaxDataLength + 1, 0, 128, false},
      {800, -1, 0, 64, false},
      {800, 2, -1, 64, false},
      // 32 bytes: the search accepts records that end before offset 28.
      {800, 4, 19, 32, true},   // ends at 27
      {800, 4, 20, 32, false},  // ends at 28: in the last bytes the search never reaches
      {800, 4, 23, 32, false},  // ends before the last byte, yet cannot be found again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " " << c.length << " @" << c.offset << " /" << c.size);
    Bytes image = Formatted(c.size);
    const Bytes before = image;
    std::int32_t error = 99;
    const std::uint16_t next = WriteTagRecord(image, c.id, c.length, data.data(), c.offset, error);
    if (c.accepted) {
      // An accepted record takes its length plus four bytes; for example 4 data bytes at 19 give
      // 27.
      EXPECT_EQ(next, c.offset + c.length + 4);
      EXPECT_EQ(error, kTagOk);
      std::int32_t status;
      EXPECT_EQ(FindTagRecord(image, c.id, c.offset, status), c.offset);
    } else {
      EXPECT_EQ(next, kNoRecord);
      EXPECT_EQ(error, kTagNoRoom);
      EXPECT_EQ(image, before);
    }
  }
}

// Writes a 7-byte record of 900, then rewrites it as free with null data, which keeps the three
// data bytes and renews the header and CRC.
TEST(TagRecordLayout, WriterWithoutDataKeepsTheBytesAndRenewsTheCrc) {
  Bytes image = Formatted(64);
  std::int32_t error;
  const Bytes data = Hex("AA BB CC");
  ASSERT_EQ(WriteTagRecord(image, 900, 3, data.data(), 8, error), 15);
  ASSERT_EQ(WriteTagRecord(image, kFreeTagId, 3, nullptr, 8, error), 15);
  EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 15), Hex("00 07 AA BB CC 77 F1"));
}

TEST(TagSearch, FormattedImage) {
  // In this image the search walks past the end record into the zeros, so an absent id reports
  // kTagDamaged; a start at 2044 or beyond the image finds nothing and keeps kTagOk.
  const Bytes image = Formatted(2048);
  struct Case {
    int wanted, start;
    std::uint16_t offset;
    std::int32_t status;
  } cases[] = {
      {kEndTagId, 0, 8, kTagOk},
      {kAnyTagId, 0, 0, kTagOk},
      {kAnyTagId, 1, 8, kTagOk},  // a start inside a record skips that record
      {kAnyTagId, 8, 8, kTagOk},
      {kFormatTagId, 0, 0, kTagOk},
      {kFormatTagId, 1, kNoRecord, kTagDamaged},
      {18, 0, kNoRecord, kTagDamaged},  // the zeros behind the end record read as damaged bytes
      {kAnyTagId, 2044, kNoRecord, kTagOk},
      {kAnyTagId, 5000, kNoRecord, kTagOk},
  };
  for (const auto& c : cases) {
    // Status is preset to 99 so the test sees that every call writes it.
    std::int32_t status = 99;
    EXPECT_EQ(FindTagRecord(image, c.wanted, c.start, status), c.offset) << c.wanted << " from " << c.start;
    EXPECT_EQ(status, c.status) << c.wanted << " from " << c.start;
  }
}

TEST(TagSearch, DamagedRecordIsSkippedByteByByte) {
  // Tag 800 carries a whole valid record of tag 801 in its data. While 800 is intact the chain
  // steps over it; once its CRC is broken the walk resynchronises and finds 801 inside.
  Bytes image = Formatted(128);
  std::int32_t error;
  Bytes innerRoom(16, 0);
  const Bytes innerData = Hex("5A A5");
  // The 801 record is built in its own buffer so that its six stored bytes, 2 data plus 4, can be
  // carried as payload.
  ASSERT_EQ(WriteTagRecord(innerRoom, 801, 2, innerData.data(), 0, error), 6);
  Bytes outer = Hex("01 02");
  outer.insert(outer.end(), innerRoom.begin(), innerRoom.begin() + 6);
  // Tag 800 carries 8 data bytes at offset 8, so it ends at 8 + 8 + 4 = 20, and 801 lies inside it
  // at 12, behind 800's header and 01 02.
  const int end = WriteTagRecord(image, 800, static_cast<int>(outer.size()), outer.data(), 8, error);
  ASSERT_EQ(end, 20);
  ASSERT_EQ(WriteTagRecord(image, kEndTagId, 0, nullptr, end, error), 24);

  std::int32_t status;
  EXPECT_EQ(FindTagRecord(image, 801, 0, status), kNoRecord);
  EXPECT_EQ(FindTagRecord(image, 800, 0, status), 8);
  EXPECT_EQ(status, kTagOk);

  // The byte before end is the last stored byte of 800, so only 800's check breaks.
  image[end - 1] ^= 0xFF;  // CRC of 800
  EXPECT_EQ(FindTagRecord(image, 800, 0, status), kNoRecord);
  EXPECT_EQ(FindTagRecord(image, 801, 0, status), 12);
  EXPECT_EQ(status, kTagDamaged);
  // The end record is still found, but the status reports the damaged bytes crossed on the way.
  EXPECT_EQ(FindTagRecord(image, kEndTagId, 0, status), end);
  EXPECT_EQ(status, kTagDamaged);

  // Resumed behind each record it found, the walk finds what a walk from offset 0 finds.
  auto walk = [&](auto find) {
    std::vector<int> found;
    for (int at = 0; (at = find(at)) != kNoRecord; at += DecodeTagHeader(image[at], image[at + 1]).total)
      found.push_back(at);
    return found;
  };
  const std::vector<int> resumed = walk([&](int at) { return FindNextTagRecord(image, kAnyTagId, at, status); });
  EXPECT_EQ(resumed, walk([&](int at) { return FindTagRecord(image, kAnyTagId, at, status); }));
  // Offset 8 is gone from the walk because 800 no longer passes its check; 12 is the inner 801.
  EXPECT_EQ(resumed, (std::vector<int>{0, 12, end}));
  // From 12 the walk passes 801 and then 800's broken CRC bytes at 18 and 19, hence damaged;
  // starting at end, it crosses nothing.
  EXPECT_EQ(FindNextTagRecord(image, kEndTagId, 12, status), end);
  EXPECT_EQ(status, kTagDamaged) << "the CRC bytes of 800 behind 801";
  EXPECT_EQ(FindNextTagRecord(image, kEndTagId, end, status), end);
  EXPECT_EQ(status, kTagOk);
}

TEST(TagSearch, RecordEndingInTheLastBytesIsNeverFound) {
  // Placed by hand, as an older writer could have left it.
  for (int offset : {19, 20, 23}) {
    Bytes image(32, 0);
    Bytes room(64, 0);
    std::int32_t error;
    const Bytes data = Hex("01 02 03 04");
    ASSERT_EQ(WriteTagRecord(room, 800, 4, data.data(), 0, error), 8);
    std::memcpy(image.data() + offset, room.data(), 8);
    std::int32_t status;
    // Only offset 19 gives a record that ends early enough for the search to reach it.
    EXPECT_EQ(FindTagRecord(image, 800, 0, status), offset == 19 ? 19 : kNoRecord) << offset;
  }
}

// Two records of 900 with 901 between them: a start inside the first one skips to the second, and
// a start inside the second finds nothing after it.
TEST(TagSearch, RepeatedIdAnswersTheFirstAtOrAfterStart) {
  Bytes image(64, 0);
  std::int32_t error;
  const Bytes a = Hex("0A"), b = Hex("0B");
  int at = WriteTagRecord(image, 900, 1, a.data(), 0, error);  // 0..4
  at = WriteTagRecord(image, 901, 1, a.data(), at, error);      // 5..9
  at = WriteTagRecord(image, 900, 1, b.data(), at, error);      // 10..14
  ASSERT_EQ(at, 15);
  std::int32_t status;
  EXPECT_EQ(FindTagRecord(image, 900, 0, status), 0);
  EXPECT_EQ(FindTagRecord(image, 900, 1, status), 10);
  EXPECT_EQ(FindTagRecord(image, 900, 10, status), 10);
  EXPECT_EQ(FindTagRecord(image, 900, 11, status), kNoRecord);
}

}  // namespace
}  // namespace tagvault
