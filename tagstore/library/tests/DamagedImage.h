// Test support: an image whose damaged bytes turn into trouble only once a certain tag is written.
#pragma once

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "tagvault/TagImage.h"

namespace tagvault::testing {

// A formatted image holding tag 800 = {1, 2, 3} (8..14), then eight damaged bytes (15..22), then the
// end record. The damaged bytes begin like a record whose CRC falls on the end record that a new tag
// 900 of `data` writes behind itself: before that write they are merely skipped, after it the search
// would take them for one record reaching over the new tag and its end record.
inline std::vector<std::uint8_t> DamagedInFrontOf(int size, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> image(size, 0);
  TagWriteBack writes;
  FormatTagImage(image, writes);
  SetTagRecord(image, 800, std::vector<std::uint8_t>{1, 2, 3}, writes);
  const int damaged = 15, end = damaged + 8, total = static_cast<int>(data.size()) + 4;
  const int span = end + total + 4 - damaged;  // to the end of the new end record
  const unsigned header = (1000u << 6) | static_cast<unsigned>(span);
  image[damaged] = static_cast<std::uint8_t>(header >> 8);
  image[damaged + 1] = static_cast<std::uint8_t>(header);
  std::int32_t error;
  EXPECT_EQ(WriteTagRecord(image, kEndTagId, 0, nullptr, end, error), end + 4);
  std::vector<std::uint8_t> after = image;
  EXPECT_EQ(WriteTagRecord(after, 900, total - 4, data.data(), end, error), end + total);
  EXPECT_EQ(WriteTagRecord(after, kEndTagId, 0, nullptr, end + total, error), end + total + 4);
  for (unsigned fill = 0; fill < 0x10000 && !CheckTagRecordCrc(after.data() + damaged, span); ++fill) {
    after[damaged + 2] = image[damaged + 2] = static_cast<std::uint8_t>(fill);
    after[damaged + 3] = image[damaged + 3] = static_cast<std::uint8_t>(fill >> 8);
  }
  EXPECT_TRUE(CheckTagRecordCrc(after.data() + damaged, span));
  std::int32_t status;
  EXPECT_EQ(FindTagRecord(image, kEndTagId, 0, status), end);
  EXPECT_EQ(FindTagRecord(after, 900, 0, status), kNoRecord);  // what the write would leave
  return image;
}

}  // namespace tagvault::testing
