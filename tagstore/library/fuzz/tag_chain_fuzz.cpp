// The tag chain over any EEPROM contents, with one change asked of it: the first five bytes choose
// the change (0 set, 1 delete, 2 format), the tag id and the data length, the rest is the image.
// Searches and counts never read beyond the image; a change that succeeds leaves the tag answering
// its new data (or nothing after a delete), every other tag as before, and the end record findable;
// a refused change leaves the image as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "tagvault/TagImage.h"

using namespace tagvault;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::optional<Bytes> Answer(const Bytes& image, int id) {
  std::span<const std::uint8_t> data;
  if (FindTagData(image, id, data) != kTagOk) return std::nullopt;
  return Bytes(data.begin(), data.end());
}

void Require(bool condition) {
  if (!condition) std::abort();
}

// Every tag an application sees, with its answer. The chain is walked once, resumed behind each
// record; the first records are also searched from offset 0, which must find the same.
std::map<int, std::optional<Bytes>> Answers(const Bytes& image) {
  std::map<int, std::optional<Bytes>> answers;
  std::int32_t status = kTagOk;
  for (int offset = 0, walked = 0;; ++walked) {
    const std::uint16_t at = FindNextTagRecord(image, kAnyTagId, offset, status);
    if (walked < 4) Require(FindTagRecord(image, kAnyTagId, offset, status) == at);
    if (at == kNoRecord) break;
    const TagHeader header = DecodeTagHeader(image[at], image[at + 1]);
    offset = at + header.total;
    // Ids an application can read; 1023 is the search's wildcard, not a tag.
    if (header.id > kFormatTagId && header.id < kReadableTagLimit && !answers.count(header.id))
      answers[header.id] = Answer(image, header.id);
  }
  std::erase_if(answers, [](const auto& a) { return !a.second; });  // behind the end record
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const int op = data[0] % 3;
  const int id = ((data[1] << 8) | data[2]) % 1024;
  const std::size_t length = data[3] % 64;
  const std::uint8_t fill = data[4];
  Bytes image(data + 5, data + size);
  if (image.size() > static_cast<std::size_t>(kMaxImageSize)) image.resize(kMaxImageSize);

  std::int32_t status = kTagOk;
  for (int wanted : {kFreeTagId, kEndTagId, kFormatTagId, id, kAnyTagId}) {
    const std::uint16_t at = FindTagRecord(image, wanted, 0, status);
    Require(at == kNoRecord || at < image.size());
  }
  CountTagRecords(image, status);

  const Bytes before = image;
  std::map<int, std::optional<Bytes>> expected = Answers(before);
  TagWriteBack writes;
  const Bytes payload(length, fill);
  std::int32_t result = kTagOk;
  if (op == 0) result = SetTagRecord(image, id, payload, writes);
  if (op == 1) result = DeleteTagRecord(image, id, writes);
  if (op == 2) result = FormatTagImage(image, writes);

  for (const ByteRange& range : writes.View())
    Require(range.offset >= 0 && range.length >= 0 && range.offset + range.length <= static_cast<int>(image.size()));
  if (result != kTagOk) {
    Require(image == before);
    return 0;
  }
  Require(IsTagImageFormatted(image));
  if (op == 2) return 0;
  expected.erase(id);
  if (op == 0) expected[id] = payload;
  Require(Answers(image) == expected);
  return 0;
}
