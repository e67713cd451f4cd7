#include "tagvault/TagImage.h"

#include <algorithm>

#include "TagRecordInternal.h"

namespace tagvault {
namespace {

int TotalAt(std::span<const std::uint8_t> image, int offset) {
  return DecodeTagHeader(image[offset], image[offset + 1]).total;
}

// First free record of exactly total bytes, or kNoRecord.
int FindFreeRecord(std::span<const std::uint8_t> image, int total) {
  std::int32_t status = kTagOk;
  int from = 0;
  for (;;) {
    const std::uint16_t at = FindTagRecord(image, kFreeTagId, from, status);
    if (at == kNoRecord) return kNoRecord;
    const int freeTotal = TotalAt(image, at);
    if (freeTotal == total) return at;
    from = at + freeTotal;
  }
}

}  // namespace

bool IsTagImageFormatted(std::span<const std::uint8_t> image) {
  std::int32_t status = kTagOk;
  return FindTagRecord(image, kEndTagId, 0, status) != kNoRecord;
}

std::int32_t FormatTagImage(std::span<std::uint8_t> image, TagWriteBack& writes) {
  image = detail::Clamp(image);
  writes = {};
  if (IsTagImageFormatted(image)) return kTagAlreadyFormatted;
  constexpr std::uint8_t kFormatData[] = {0x01, 0x00, 0x00, 0x00};
  constexpr int kFormatTotal = sizeof kFormatData + kRecordOverhead;
  if (!detail::Findable(static_cast<int>(image.size()), kFormatTotal, kRecordOverhead)) return kTagNoRoom;
  std::fill(image.begin(), image.end(), std::uint8_t{0});
  detail::BuildRecord(image, 0, kFormatTagId, kFormatTotal, kFormatData);
  detail::BuildRecord(image, kFormatTotal, kEndTagId, kRecordOverhead, nullptr);
  writes.Add(0, static_cast<int>(image.size()));
  return kTagOk;
}

int CountTagRecords(std::span<const std::uint8_t> image, std::int32_t& status) {
  image = detail::Clamp(image);
  status = kTagOk;
  int count = 0;
  int offset = 0;
  while (offset < static_cast<int>(image.size())) {
    std::int32_t searchStatus = kTagOk;
    const std::uint16_t at = FindTagRecord(image, kAnyTagId, offset, searchStatus);
    if (at == kNoRecord) break;
    ++count;
    status = searchStatus;
    offset = at + TotalAt(image, at);
  }
  return count;
}

std::int32_t FindTagData(std::span<const std::uint8_t> image, int id, std::span<const std::uint8_t>& data) {
  image = detail::Clamp(image);
  std::int32_t status = kTagOk;
  const std::uint16_t at = FindTagRecord(image, id, 0, status);
  if (at == kNoRecord) {
    data = {};
    return kTagNotFound;
  }
  data = image.subspan(at + 2, TotalAt(image, at) - kRecordOverhead);
  return kTagOk;
}

std::int32_t SetTagRecord(std::span<std::uint8_t> image, int id, std::span<const std::uint8_t> data,
                          TagWriteBack& writes) {
  image = detail::Clamp(image);
  writes = {};
  if (id < 0 || id > kMaxBuildTagId || data.size() > static_cast<std::size_t>(kMaxDataLength)) return kTagNoRoom;
  const int length = static_cast<int>(data.size());
  const int total = length + kRecordOverhead;
  const int size = static_cast<int>(image.size());

  std::int32_t status = kTagOk;
  const std::uint16_t old = FindTagRecord(image, id, 0, status);
  const int oldTotal = old == kNoRecord ? 0 : TotalAt(image, old);
  if (old != kNoRecord && oldTotal == total) {
    std::int32_t error = kTagOk;
    if (WriteTagRecord(image, id, length, data.data(), old, error) == kNoRecord) return error;
    writes.Add(old, total);
    return kTagOk;
  }

  // Settle the new record's place first: the old record is freed only once the new one fits.
  int at = FindFreeRecord(image, total);
  const bool atEnd = at == kNoRecord;
  if (atEnd) {
    const std::uint16_t end = FindTagRecord(image, kEndTagId, 0, status);
    if (end == kNoRecord) return status != kTagOk ? status : kTagNoRoom;
    // The new end record must stay where the search finds it, or the database would read as
    // unformatted from then on.
    if (!detail::Findable(size, end, total) || !detail::Findable(size, end + total, kRecordOverhead)) return kTagNoRoom;
    // Valid records behind the end record are not ours to overwrite.
    const std::uint16_t behind = FindTagRecord(image, kAnyTagId, end + kRecordOverhead, status);
    if (behind != kNoRecord && behind < end + total + kRecordOverhead) return kTagNoRoom;
    at = end;
  }

  // Write-back order: the new end record beyond the chain first, then the new record over the old
  // end (or into the free record), then free the old record.
  if (atEnd) {
    detail::BuildRecord(image, at + total, kEndTagId, kRecordOverhead, nullptr);
    writes.Add(at + total, kRecordOverhead);
  }
  detail::BuildRecord(image, at, id, total, data.data());
  writes.Add(at, total);
  if (old != kNoRecord) {
    detail::BuildRecord(image, old, kFreeTagId, oldTotal, nullptr);
    writes.Add(old, oldTotal);
  }
  return kTagOk;
}

std::int32_t DeleteTagRecord(std::span<std::uint8_t> image, int id, TagWriteBack& writes) {
  image = detail::Clamp(image);
  writes = {};
  std::int32_t status = kTagOk;
  const std::uint16_t at = FindTagRecord(image, id, 0, status);
  if (at == kNoRecord) return kTagNotFound;
  const int total = TotalAt(image, at);
  std::fill_n(image.begin() + at + 2, total - kRecordOverhead, std::uint8_t{0});
  detail::BuildRecord(image, at, kFreeTagId, total, nullptr);
  writes.Add(at, total);
  return kTagOk;
}

}  // namespace tagvault
