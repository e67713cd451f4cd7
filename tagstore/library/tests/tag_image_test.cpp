// Database operations on the image, each one replayed write by write onto a second copy that
// plays the EEPROM: after every single write the EEPROM must still read as a formatted database
// that holds the tag's old or new value.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "DamagedImage.h"
#include "tagvault/TagImage.h"

namespace tagvault {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kFormattedHead = {0x00, 0x88, 0x01, 0x00, 0x00, 0x00, 0xE1, 0xF8, 0x00, 0x44, 0x01, 0x83};

Bytes Fill(int n, std::uint8_t seed) {
  Bytes out(n);
  for (int i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i);
  return out;
}

std::optional<Bytes> Read(const Bytes& image, int id) {
  std::span<const std::uint8_t> data;
  if (FindTagData(image, id, data) != kTagOk) return std::nullopt;
  return Bytes(data.begin(), data.end());
}

std::uint16_t Find(const Bytes& image, int id, int start = 0) {
  std::int32_t status;
  return FindTagRecord(image, id, start, status);
}

// The in-memory image and the EEPROM it is written back to.
struct Database {
  Bytes image;
  Bytes eeprom;
  TagWriteBack last;

  explicit Database(int size) : image(size, 0) {
    std::copy(kFormattedHead.begin(), kFormattedHead.end(), image.begin());
    eeprom = image;
  }

  std::int32_t Set(int id, const Bytes& data) {
    return Run(id, data, [&] { return SetTagRecord(image, id, data, last); });
  }
  std::int32_t Delete(int id) {
    return Run(id, std::nullopt, [&] { return DeleteTagRecord(image, id, last); });
  }

  template <typename Op>
  std::int32_t Run(int id, const std::optional<Bytes>& wanted, Op op) {
    const Bytes before = image;
    const std::optional<Bytes> old = Read(image, id);
    const std::int32_t error = op();
    if (error != kTagOk) {
      EXPECT_EQ(image, before) << "a refused operation changed the image";
      EXPECT_TRUE(last.ranges.empty());
      return error;
    }
    EXPECT_EQ(Read(image, id), wanted);
    for (const ByteRange& range : last.View()) {
      std::copy_n(image.begin() + range.offset, range.length, eeprom.begin() + range.offset);
      EXPECT_TRUE(IsTagImageFormatted(eeprom)) << "end record lost after the write at " << range.offset;
      const std::optional<Bytes> now = Read(eeprom, id);
      EXPECT_TRUE(now == old || now == wanted) << "tag " << id << " unreadable after the write at " << range.offset;
    }
    EXPECT_EQ(eeprom, image) << "a changed byte is missing from the write-back";
    return error;
  }

  int Count() {
    std::int32_t status;
    const int n = CountTagRecords(image, status);
    EXPECT_EQ(status, kTagOk);
    return n;
  }
};

TEST(TagImageFormat, LaysOutFormatAndEndRecordsOnce) {
  Bytes image(2048, 0x5A);  // unformatted: nothing valid in it
  TagWriteBack writes;
  ASSERT_EQ(FormatTagImage(image, writes), kTagOk);
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 12), kFormattedHead);
  EXPECT_EQ(std::count(image.begin() + 12, image.end(), 0), 2048 - 12);
  ASSERT_EQ(writes.ranges.size(), 1u);
  EXPECT_EQ(writes.ranges[0].offset, 0);
  EXPECT_EQ(writes.ranges[0].length, 2048);
  EXPECT_TRUE(IsTagImageFormatted(image));

  std::int32_t status;
  EXPECT_EQ(CountTagRecords(image, status), 2);
  EXPECT_EQ(status, kTagOk);

  const Bytes formatted = image;
  EXPECT_EQ(FormatTagImage(image, writes), kTagAlreadyFormatted);
  EXPECT_TRUE(writes.ranges.empty());
  EXPECT_EQ(image, formatted);

  Bytes tiny(16, 0);  // both records fit, but the end record could not be found
  EXPECT_EQ(FormatTagImage(tiny, writes), kTagNoRoom);
  EXPECT_EQ(tiny, Bytes(16, 0));
}

TEST(TagImageSet, NewTagGoesWhereTheEndRecordWas) {
  Database db(2048);
  ASSERT_EQ(db.Set(800, {1, 2, 3, 4}), kTagOk);
  EXPECT_EQ(Find(db.image, 800), 8);
  EXPECT_EQ(Find(db.image, kEndTagId), 16);
  // The new end record goes first, beyond the chain, so the EEPROM never lacks one.
  ASSERT_EQ(db.last.ranges.size(), 2u);
  EXPECT_EQ(db.last.ranges[0].offset, 16);
  EXPECT_EQ(db.last.ranges[1].offset, 8);
  EXPECT_EQ(db.Count(), 3);
}

TEST(TagImageSet, ReplaceWritesIntoFreeSpaceAndFreeRecordsAreReusedByExactSize) {
  Database db(2048);
  ASSERT_EQ(db.Set(800, {1, 2, 3, 4}), kTagOk);  // 8..15
  ASSERT_EQ(db.Set(801, {9}), kTagOk);           // 16..20

  // The same length goes into free space too, then the old record is freed: end record, new
  // record, old record, in that order.
  ASSERT_EQ(db.Set(800, {5, 6, 7, 8}), kTagOk);
  EXPECT_EQ(Find(db.image, 800), 21);
  ASSERT_EQ(db.last.ranges.size(), 3u);
  EXPECT_EQ(db.last.ranges[2].offset, 8);
  EXPECT_EQ(Find(db.image, kFreeTagId), 8);
  EXPECT_EQ(DecodeTagHeader(db.image[8], db.image[9]).total, 8);
  EXPECT_EQ(Bytes(db.image.begin() + 10, db.image.begin() + 14), (Bytes{1, 2, 3, 4}));  // data left as it was
  ASSERT_EQ(db.Set(800, {4, 4, 4, 4}), kTagOk);  // and back into the freed record
  EXPECT_EQ(Find(db.image, 800), 8);
  EXPECT_EQ(Find(db.image, kFreeTagId), 21);
  EXPECT_EQ(db.Count(), 5);  // format, 800, 801, free, end

  ASSERT_EQ(db.Set(800, {1, 2}), kTagOk);  // another length: to the end
  EXPECT_EQ(Find(db.image, 800), 29);
  ASSERT_EQ(db.Set(802, {1, 2, 3, 4, 5}), kTagOk);  // 9 bytes: no free record fits
  EXPECT_EQ(Find(db.image, 802), 35);
  ASSERT_EQ(db.Set(803, {7, 7, 7, 7}), kTagOk);  // exactly 8 bytes: the first free record
  EXPECT_EQ(Find(db.image, 803), 8);
  EXPECT_EQ(Find(db.image, kFreeTagId), 21);
  EXPECT_EQ(Find(db.image, kEndTagId), 44);
}

TEST(TagImageSet, RecordThatDoesNotFitLeavesTheOldOneAndTheEndRecordFindable) {
  // 32 bytes: records must end before offset 28, so behind the end record at 8 a new record may
  // take at most 15 bytes (11 data bytes) and still leave its end record findable.
  Database db(32);
  ASSERT_EQ(db.Set(800, {1, 2}), kTagOk);  // 8..13, end at 14
  EXPECT_EQ(db.Set(800, Fill(10, 1)), kTagNoRoom);  // would push the end record to 28
  EXPECT_EQ(Read(db.image, 800), (Bytes{1, 2}));
  EXPECT_EQ(db.Set(801, Fill(6, 1)), kTagNoRoom);

  ASSERT_EQ(db.Set(801, Fill(5, 1)), kTagOk);  // 14..22, end at 23: the last place that is found
  EXPECT_EQ(Find(db.image, kEndTagId), 23);
  EXPECT_EQ(db.Set(802, {}), kTagNoRoom);

  Database fresh(32);
  EXPECT_EQ(fresh.Set(800, Fill(12, 0)), kTagNoRoom);
  ASSERT_EQ(fresh.Set(800, Fill(11, 0)), kTagOk);
  EXPECT_EQ(Find(fresh.image, kEndTagId), 23);
}

TEST(TagImageSet, FillUntilFull) {
  Database db(2048);
  ASSERT_EQ(db.Set(18, {0x34, 0x12}), kTagOk);
  ASSERT_EQ(db.Set(48, Fill(16, 0xA0)), kTagOk);

  std::vector<std::pair<int, Bytes>> tags;
  int id = kFirstUserTagId;
  for (int length : {kMaxDataLength, 7, 0}) {
    for (;;) {
      const Bytes data = Fill(length, static_cast<std::uint8_t>(id));
      const std::int32_t error = db.Set(id, data);
      if (error != kTagOk) {
        ASSERT_EQ(error, kTagNoRoom);
        break;
      }
      tags.emplace_back(id++, data);
    }
  }
  ASSERT_GT(tags.size(), 30u);
  const std::uint16_t end = Find(db.image, kEndTagId);
  ASSERT_NE(end, kNoRecord);
  EXPECT_LT(end + 4, 2048 - 4);
  EXPECT_GE(end + 8, 2048 - 4);  // not even an empty record fits behind it
  EXPECT_EQ(db.Count(), static_cast<int>(tags.size()) + 4);
  for (const auto& [tag, data] : tags) EXPECT_EQ(Read(db.image, tag), data) << tag;

  // Full: another length fits nowhere, and the tag keeps its value.
  const Bytes full = db.image;
  const auto& [first, firstData] = tags.front();
  EXPECT_EQ(db.Set(first, Fill(3, 0)), kTagNoRoom);
  EXPECT_EQ(Read(db.image, first), firstData);
  EXPECT_EQ(db.Set(first, Fill(kMaxDataLength + 1, 0)), kTagNoRoom);
  EXPECT_EQ(db.image, full);

  ASSERT_EQ(db.Set(first, Fill(kMaxDataLength, 0x40)), kTagOk);  // same length still works
  ASSERT_EQ(db.Delete(tags[1].first), kTagOk);
  EXPECT_EQ(db.Count(), static_cast<int>(tags.size()) + 4);  // the free record counts
  ASSERT_EQ(db.Set(first, Fill(kMaxDataLength, 0x50)), kTagOk);
  ASSERT_EQ(db.Set(tags[2].first, Fill(3, 0)), kTagNoRoom);
  ASSERT_EQ(db.Set(id, Fill(kMaxDataLength, 0x60)), kTagOk);  // takes the freed record
  EXPECT_EQ(Find(db.image, kEndTagId), end);

  TagWriteBack writes;
  EXPECT_EQ(FormatTagImage(db.image, writes), kTagAlreadyFormatted);
  EXPECT_EQ(Read(db.image, 18), (Bytes{0x34, 0x12}));
  EXPECT_EQ(Read(db.image, 48), Fill(16, 0xA0));
}

TEST(TagImageSet, WithoutAFindableEndRecordNothingChanges) {
  Bytes zeros(2048, 0);
  TagWriteBack writes;
  EXPECT_EQ(SetTagRecord(zeros, 800, Bytes{1}, writes), kTagDamaged);
  EXPECT_EQ(zeros, Bytes(2048, 0));
}

TEST(TagImageSet, BehindTheEndRecordIsFreeSpace) {
  // A second end record behind the first, as a write-back interrupted right after it leaves it, and
  // a record nobody can reach any more: later writes use the space, and format stays refused.
  Database db(128);
  std::int32_t error;
  const Bytes stray = {9, 9, 9};
  ASSERT_EQ(WriteTagRecord(db.image, kEndTagId, 0, nullptr, 13, error), 17);
  ASSERT_EQ(WriteTagRecord(db.image, 850, 3, stray.data(), 20, error), 27);
  db.eeprom = db.image;
  EXPECT_EQ(Read(db.image, 850), std::nullopt);
  for (const Bytes& data : {Bytes{}, Bytes{1}, Fill(20, 3)}) {
    ASSERT_EQ(db.Set(800, data), kTagOk);
    EXPECT_EQ(Read(db.image, 800), data);
  }
  ASSERT_EQ(db.Set(850, {5}), kTagOk);
  EXPECT_EQ(Read(db.image, 850), Bytes{5});
  TagWriteBack writes;
  EXPECT_EQ(FormatTagImage(db.image, writes), kTagAlreadyFormatted);
}

TEST(TagImageSet, ChangeThatDamagedBytesWouldHideIsUndone) {
  const Bytes data = {7, 7};
  Database db(256);
  db.image = db.eeprom = testing::DamagedInFrontOf(256, data);
  const Bytes before = db.image;
  EXPECT_EQ(db.Set(900, data), kTagDamaged);
  EXPECT_EQ(db.image, before);
  EXPECT_EQ(Read(db.image, 800), (Bytes{1, 2, 3}));
  // Other changes that leave the damaged bytes alone still work.
  ASSERT_EQ(db.Set(901, {1, 2, 3, 4, 5}), kTagOk);
  EXPECT_EQ(Read(db.image, 901), (Bytes{1, 2, 3, 4, 5}));
  ASSERT_EQ(db.Delete(800), kTagOk);
}

TEST(TagImageDelete, LeavesAZeroedFreeRecordOfTheSameSize) {
  Database db(256);
  ASSERT_EQ(db.Set(800, {1, 2, 3}), kTagOk);
  ASSERT_EQ(db.Set(801, {4}), kTagOk);
  ASSERT_EQ(db.Delete(800), kTagOk);
  EXPECT_EQ(Bytes(db.image.begin() + 8, db.image.begin() + 15), (Bytes{0x00, 0x07, 0, 0, 0, 0x25, 0x74}));
  EXPECT_EQ(Read(db.image, 801), Bytes{4});
  EXPECT_EQ(db.Delete(800), kTagNotFound);
  EXPECT_EQ(db.Count(), 4);  // format, free, 801, end
}

TEST(TagImageCount, DamagedBytesBeforeTheLastRecordGiveTheStatus) {
  Database db(256);
  ASSERT_EQ(db.Set(800, {1, 2, 3}), kTagOk);
  ASSERT_EQ(db.Set(801, {4}), kTagOk);
  db.image[10] ^= 0xFF;  // data of 800
  std::int32_t status;
  EXPECT_EQ(CountTagRecords(db.image, status), 3);
  EXPECT_EQ(status, kTagDamaged);
  EXPECT_EQ(Read(db.image, 800), std::nullopt);
  EXPECT_EQ(Read(db.image, 801), Bytes{4});
}

}  // namespace
}  // namespace tagvault
