#include "tagvault/TagImage.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "TagRecordInternal.h"

namespace tagvault {
namespace {

int TotalAt(std::span<const std::uint8_t> image, int offset) {
  return DecodeTagHeader(image[offset], image[offset + 1]).total;
}

// Offset of the first end record; everything behind it is free space.
int FirstEnd(std::span<const std::uint8_t> image) {
  std::int32_t status = kTagOk;
  const std::uint16_t end = FindTagRecord(image, kEndTagId, 0, status);
  return end == kNoRecord ? static_cast<int>(image.size()) : end;
}

// First free record of exactly total bytes in front of the end record, or kNoRecord. A free record
// behind it is free space that the next new record may overwrite.
int FindFreeRecord(std::span<const std::uint8_t> image, int total) {
  std::int32_t status = kTagOk;
  const int end = FirstEnd(image);
  int from = 0;
  for (;;) {
    const std::uint16_t at = FindNextTagRecord(image, kFreeTagId, from, status);
    if (at == kNoRecord || at >= end) return kNoRecord;
    const int freeTotal = TotalAt(image, at);
    if (freeTotal == total) return at;
    from = at + freeTotal;
  }
}

// Offsets of every record of the id in front of the end record, in chain order.
std::vector<int> RecordsOf(std::span<const std::uint8_t> image, int id) {
  std::vector<int> out;
  std::int32_t status = kTagOk;
  const int end = FirstEnd(image);
  for (int from = 0;;) {
    const std::uint16_t at = FindNextTagRecord(image, id, from, status);
    if (at == kNoRecord || at >= end) return out;
    out.push_back(at);
    from = at + TotalAt(image, at);
  }
}

// The data every tag in front of the end record answers with, by id, for the ids an application
// sees (not free, end and format records).
std::vector<std::pair<int, std::vector<std::uint8_t>>> Answers(std::span<const std::uint8_t> image) {
  std::vector<std::pair<int, std::vector<std::uint8_t>>> answers;
  std::int32_t status = kTagOk;
  const int end = FirstEnd(image);
  for (int offset = 0;;) {
    const std::uint16_t at = FindNextTagRecord(image, kAnyTagId, offset, status);
    if (at == kNoRecord || at >= end) break;
    const TagHeader header = DecodeTagHeader(image[at], image[at + 1]);
    offset = at + header.total;
    if (header.id <= kFormatTagId) continue;
    if (std::any_of(answers.begin(), answers.end(), [&](const auto& a) { return a.first == header.id; })) continue;
    answers.emplace_back(header.id, std::vector<std::uint8_t>(image.begin() + at + 2, image.begin() + offset - 2));
  }
  return answers;
}

// Damaged bytes in front of a change can join with the changed bytes into something the search takes
// for a record, which then hides records behind it. A change counts only when afterwards the image
// still has its end record, the changed tag answers with its new data (or not at all) and every other
// tag as before; otherwise the image is put back.
std::int32_t Settle(std::span<std::uint8_t> image, const std::vector<std::uint8_t>& before, int id,
                    const std::span<const std::uint8_t>* data, TagWriteBack& writes) {
  auto expected = Answers(before);
  std::erase_if(expected, [id](const auto& a) { return a.first == id; });
  if (data) expected.emplace_back(id, std::vector<std::uint8_t>(data->begin(), data->end()));
  auto actual = Answers(image);
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  if (actual == expected && IsTagImageFormatted(image)) return kTagOk;
  std::copy(before.begin(), before.end(), image.begin());
  writes = {};
  return kTagDamaged;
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
  std::int32_t walked = kTagOk;  // damage met from offset 0 up to here
  while (offset < static_cast<int>(image.size())) {
    std::int32_t searchStatus = kTagOk;
    const std::uint16_t at = FindNextTagRecord(image, kAnyTagId, offset, searchStatus);
    if (at == kNoRecord) break;
    if (searchStatus != kTagOk) walked = searchStatus;
    ++count;
    status = walked;
    offset = at + TotalAt(image, at);
  }
  return count;
}

std::int32_t FindTagData(std::span<const std::uint8_t> image, int id, std::span<const std::uint8_t>& data) {
  image = detail::Clamp(image);
  std::int32_t status = kTagOk;
  const std::uint16_t at = FindTagRecord(image, id, 0, status);
  if (at == kNoRecord || (id != kEndTagId && at >= FirstEnd(image))) {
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
  const std::vector<std::uint8_t> before(image.begin(), image.end());
  const std::vector<int> olds = RecordsOf(image, id);

  // Settle the new record's place first: a free record of exactly its length in front of the end
  // record, or the end record's place with a new end record behind it. The old record is freed
  // only once the new one is written, so an interruption leaves the old or the new value.
  int at = FindFreeRecord(image, total);
  const bool atEnd = at == kNoRecord;
  std::int32_t refusal = kTagOk;
  if (atEnd) {
    std::int32_t status = kTagOk;
    const std::uint16_t end = FindTagRecord(image, kEndTagId, 0, status);
    if (end == kNoRecord) {
      refusal = status != kTagOk ? status : kTagNoRoom;
    } else if (!detail::Findable(size, end, total) || !detail::Findable(size, end + total, kRecordOverhead)) {
      // The new end record must stay where the search finds it, or the database would read as
      // unformatted from then on.
      refusal = kTagNoRoom;
    }
    at = end;
  }
  if (refusal != kTagOk) {
    if (olds.empty() || TotalAt(image, olds.front()) != total) return refusal;
    // No room elsewhere: the same length is rewritten in place.
    at = olds.front();
    detail::BuildRecord(image, at, id, total, data.data());
    writes.Add(at, total);
  } else {
    // Write-back order: the new end record beyond the chain first, then the new record over the
    // old end (or into the free record).
    if (atEnd) {
      detail::BuildRecord(image, at + total, kEndTagId, kRecordOverhead, nullptr);
      writes.Add(at + total, kRecordOverhead);
    }
    detail::BuildRecord(image, at, id, total, data.data());
    writes.Add(at, total);
  }
  // Then every older record of the id goes, also one an interrupted write left behind.
  for (int old : olds) {
    if (old == at) continue;
    const int oldTotal = TotalAt(before, old);
    detail::BuildRecord(image, old, kFreeTagId, oldTotal, nullptr);
    writes.Add(old, oldTotal);
  }
  return Settle(image, before, id, &data, writes);
}

std::int32_t DeleteTagRecord(std::span<std::uint8_t> image, int id, TagWriteBack& writes) {
  image = detail::Clamp(image);
  writes = {};
  const std::vector<int> records = RecordsOf(image, id);
  if (records.empty()) return kTagNotFound;
  const std::vector<std::uint8_t> before(image.begin(), image.end());
  for (int at : records) {
    const int total = TotalAt(image, at);
    std::fill_n(image.begin() + at + 2, total - kRecordOverhead, std::uint8_t{0});
    detail::BuildRecord(image, at, kFreeTagId, total, nullptr);
    writes.Add(at, total);
  }
  return Settle(image, before, id, nullptr, writes);
}

}  // namespace tagvault
