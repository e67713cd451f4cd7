/*
 * Reads one entry for a caller that calls Open once, then Read until it returns 0 or -1, then
 * Finish. Open checks the local header against the directory record and works out where the data
 * starts. Read then copies stored bytes straight from the source, or inflates deflated ones
 * through the caller's Inflater, refilling its input buffer from the source as it goes, and keeps
 * a running CRC and count of bytes produced. Finish compares those with the record.
 */
#include "EntryReader.h"

#include <algorithm>

namespace zip::detail {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Fixed part of a local header; the method is read at offset 8, and the name and extra field
// lengths at 26 and 28.
constexpr std::size_t kLocalSize = 30;
// Compressed bytes read per Refill.
constexpr std::size_t kInputSize = 1 << 16;

// Little-endian reads; EntryU32 joins two 16-bit halves, the low half first.
std::uint16_t EntryU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t EntryU32(const std::uint8_t* p) { return EntryU16(p) | static_cast<std::uint32_t>(EntryU16(p + 2)) << 16; }

}  // namespace

EntryReader::EntryReader(ArchiveSource& source, const StoredEntry& entry, Inflater& inflater)
    : source_(source), entry_(entry), stream_(inflater.Stream()), input_(inflater.Input()), inflater_(inflater) {}

bool EntryReader::Open() {
  if ((entry_.flags & 1) != 0) return false;  // encrypted
  if (entry_.method != 0 && entry_.method != Z_DEFLATED) return false;
  std::uint8_t local[kLocalSize];
  // The local header must carry the signature, the record's method and a name of the record's
  // length; its own name and extra lengths then place the data.
  if (!source_.ReadAt(entry_.localHeader, local, kLocalSize) || EntryU32(local) != kLocalSignature ||
      EntryU16(local + 8) != entry_.method || EntryU16(local + 26) != entry_.name.size())
    return false;
  // Example: header at 100, a name of 8 bytes and an extra field of 4 put the data at 100 + 30 + 8
  // + 4 = 142.
  dataOffset_ = entry_.localHeader + kLocalSize + EntryU16(local + 26) + EntryU16(local + 28);
  const std::uint64_t size = source_.Size();
  // Written as a subtraction so a huge compressed size cannot overflow a sum; data running past
  // the source's end is refused.
  if (dataOffset_ > size || entry_.compressedSize > size - dataOffset_) return false;
  compressedLeft_ = entry_.compressedSize;
  crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  if (entry_.method == Z_DEFLATED) {
    // Clears what the previous entry left in the reused stream; empty input makes the first Read
    // refill.
    if (!inflater_.Reset()) return false;
    stream_.next_in = nullptr;
    stream_.avail_in = 0;
  }
  return true;
}

bool EntryReader::Refill() {
  // Reads from where the consumed compressed bytes end: dataOffset_ plus compressedSize minus
  // compressedLeft_.
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(compressedLeft_, kInputSize));
  if (input_.size() < kInputSize) input_.resize(kInputSize);  // once for the inflater's life
  if (length > 0 && !source_.ReadAt(dataOffset_ + (entry_.compressedSize - compressedLeft_), input_.data(), length))
    return false;
  compressedLeft_ -= length;
  stream_.next_in = input_.data();
  stream_.avail_in = static_cast<uInt>(length);
  return true;
}

int EntryReader::Read(std::uint8_t* out, unsigned size) {
  // After the end, or for an empty request, 0 comes back without touching the source.
  if (ended_ || size == 0) return 0;
  unsigned got = 0;
  if (entry_.method == 0) {
    const unsigned length = static_cast<unsigned>(std::min<std::uint64_t>(compressedLeft_, size));
    if (length > 0 && !source_.ReadAt(dataOffset_ + (entry_.compressedSize - compressedLeft_), out, length)) return -1;
    compressedLeft_ -= length;
    got = length;
    // Stored data ends only on a call that finds nothing left, so the call after the last bytes
    // returns 0.
    if (compressedLeft_ == 0 && got == 0) ended_ = true;
  } else {
    stream_.next_out = out;
    stream_.avail_out = size;
    // Loops until the output is full or the stream ends; input is refilled only once used up.
    while (stream_.avail_out > 0) {
      if (stream_.avail_in == 0 && compressedLeft_ > 0 && !Refill()) return -1;
      const uInt before = stream_.avail_out;
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      // Inflate wants more input but neither the buffer nor the file has any: the stream is cut
      // short.
      if (rc == Z_BUF_ERROR && stream_.avail_in == 0 && compressedLeft_ == 0) return -1;  // cut short
      if (rc != Z_OK && rc != Z_BUF_ERROR) return -1;
      // No progress with every input byte consumed counts as cut short, so the loop cannot spin
      // forever.
      if (stream_.avail_out == before && stream_.avail_in == 0 && compressedLeft_ == 0) return -1;
    }
    got = size - stream_.avail_out;
  }
  // The min keeps the subtraction from wrapping; e.g. size 10, produced 8, got 3: 3 > 2, so -1.
  if (got > entry_.size - std::min(produced_, entry_.size)) return -1;  // more than the entry holds
  produced_ += got;
  crc_ = static_cast<std::uint32_t>(crc32(crc_, out, got));
  return static_cast<int>(got);
}

// A sound read needs the stream's end, the recorded size and the recorded CRC all met.
bool EntryReader::Finish() const { return ended_ && produced_ == entry_.size && crc_ == entry_.crc; }

}  // namespace zip::detail
