/*
 * Deflates data in fixed-size blocks to raw deflate output, handed to a sink in pieces of up to
 * kPieceSize bytes. Each block is deflated from a reset stream primed with up to kDictionarySize
 * preceding bytes as a dictionary, and ends on a sync flush unless it is the last, so separately
 * deflated blocks can follow one another. input_ holds the dictionary and then the block;
 * DeflateBlocks reads blocks through a Reader, DeflateGiven serves a caller's buffer, and Begin,
 * Push and End take data the caller pushes. A block of one repeated byte reuses output and CRC
 * kept from its first deflate.
 */
#include "FileDeflater.h"

#include <algorithm>
#include <cstring>

#include "ZipSupport.h"
#include "ce/file.h"

namespace zip::detail {

namespace {

// Fills out[0, want) unless the file ends first: a read that gives less than asked ends it, as
// ReadFile does only at the end of a file.
bool ReadFull(const FileDeflater::Reader& read, std::uint64_t offset, std::uint8_t* out, std::size_t want,
              std::size_t& got) {
  // got starts at 0 for a reader that fails; the clamp keeps a reader reporting more than asked
  // from overrunning out.
  got = 0;
  if (!read(offset, out, want, got)) return false;
  got = std::min(got, want);
  return true;
}

// The byte every one of the `size` bytes at `data` is, or -1.
int BlockUniformByte(const std::uint8_t* data, std::size_t size) {
  // Compares the range with itself shifted by one, equal only when each byte matches its
  // neighbour; one byte compares nothing and counts as uniform.
  if (size == 0 || std::memcmp(data, data + 1, size - 1) != 0) return -1;
  return data[0];
}

}  // namespace

FileDeflater::FileDeflater() : input_(kDictionarySize + kBlockSize), piece_(kPieceSize) {
  // Level 9, negative window bits for raw deflate with no header or trailer, memory level 8; a
  // failed init leaves ready_ false, so DeflateStream and Begin report kReadFailed.
  ready_ = deflateInit2(&stream_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

FileDeflater::~FileDeflater() {
  if (ready_) deflateEnd(&stream_);
}

FileDeflater::Result FileDeflater::Hand(const Sink& sink) {
  // The sink gets filled_ bytes and the text judgement; its false becomes kStopped.
  const bool taken = sink(piece_, filled_, StreamText());
  // The sink may have moved the data out.
  if (piece_.size() != kPieceSize) piece_ = std::vector<std::uint8_t>(kPieceSize);
  filled_ = 0;
  return taken ? Result::kDone : Result::kStopped;
}

FileDeflater::Result FileDeflater::Run(int flush, const Sink& sink) {
  while (true) {
    // Output resumes after what piece_ already holds, so a partly filled piece is topped up before
    // it is handed over.
    stream_.next_out = piece_.data() + filled_;
    stream_.avail_out = static_cast<uInt>(piece_.size() - filled_);
    const int rc = deflate(&stream_, flush);
    filled_ = piece_.size() - stream_.avail_out;
    if (rc == Z_STREAM_ERROR) return Result::kReadFailed;
    // Only a full piece is handed here; a partial remainder waits for more output or for
    // DeflateStream's last Hand.
    if (filled_ == piece_.size()) {
      if (Hand(sink) != Result::kDone) return Result::kStopped;
      continue;
    }
    // Done once Z_FINISH reached the stream's end, or, for other flushes, once the input is used
    // up and deflate left room in the piece.
    if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_in == 0) return Result::kDone;
  }
}

FileDeflater::Result FileDeflater::DeflateBlock(std::size_t dictionary, std::size_t size, bool last,
                                                const Sink& sink) {
  const std::uint8_t* block = input_.data() + kDictionarySize;
  // A whole block of one byte after a dictionary of the same byte (erased flash, a zeroed region)
  // always deflates to the same data, with the same CRC: the first one's are kept and used again.
  int uniform = -1;
  // Only a full block that is not last, with no dictionary or a full one, is a candidate, so the
  // byte and dictionary length alone identify a kept result.
  if (size == kBlockSize && !last && (dictionary == 0 || dictionary == kDictionarySize))
    uniform = BlockUniformByte(block - dictionary, dictionary + size);
  if (uniform < 0) {
    // The CRC covers the block only; the dictionary bytes were counted with the block before.
    crc_ = static_cast<std::uint32_t>(crc32_z(crc_, block, size));
    return DeflateStream(dictionary, size, last, sink);
  }
  // A zeroed block with no dictionary and one after a zeroed dictionary deflate differently, so
  // both fields must match.
  const auto same = std::find_if(uniform_.begin(), uniform_.end(), [&](const UniformBlock& kept) {
    return kept.value == uniform && kept.dictionary == dictionary;
  });
  const std::uint32_t blockCrc =
      same != uniform_.end() ? same->crc : static_cast<std::uint32_t>(crc32_z(0, block, size));
  // The block's CRC is joined to the running one as if its size bytes followed.
  crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, blockCrc, static_cast<z_off_t>(size)));
  if (same != uniform_.end()) {
    // Restores the data type the first deflate of this block left, so the text judgement reads as
    // it did then.
    stream_.data_type = same->dataType;
    if (piece_.size() != kPieceSize) piece_ = std::vector<std::uint8_t>(kPieceSize);
    // Kept data is never more than one piece, so it fits piece_.
    std::memcpy(piece_.data(), same->data.data(), same->data.size());
    filled_ = same->data.size();
    return Hand(sink);
  }
  // Deflated while its data is kept; data of more than one piece is not kept.
  UniformBlock kept{static_cast<std::uint8_t>(uniform), dictionary, {}, 0, blockCrc};
  int pieces = 0;
  // The copy is taken before the sink, which may move the piece away.
  const Sink keep = [&](std::vector<std::uint8_t>& piece, std::size_t n, bool text) {
    if (++pieces == 1) kept.data.assign(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    return sink(piece, n, text);
  };
  const Result r = DeflateStream(dictionary, size, last, keep);
  // Kept only when the whole block came out as one piece and the sink took it.
  if (r == Result::kDone && pieces == 1) {
    kept.dataType = stream_.data_type;
    uniform_.push_back(std::move(kept));
  }
  return r;
}

FileDeflater::Result FileDeflater::DeflateStream(std::size_t dictionary, std::size_t size, bool last,
                                                 const Sink& sink) {
  // Each block starts from a reset stream, so its output depends only on its own data and
  // dictionary.
  if (!ready_ || deflateReset(&stream_) != Z_OK) return Result::kReadFailed;
  // The dictionary is the dictionary bytes just before the block in input_.
  if (dictionary > 0 &&
      deflateSetDictionary(&stream_, input_.data() + kDictionarySize - dictionary, static_cast<uInt>(dictionary)) != Z_OK)
    return Result::kReadFailed;
  filled_ = 0;
  // Fed in the pieces the library is given, so a one-block file deflates to the library's bytes.
  for (std::size_t at = 0; at < size; at += kCopyBufferSize) {
    stream_.next_in = input_.data() + kDictionarySize + at;
    stream_.avail_in = static_cast<uInt>(std::min(kCopyBufferSize, size - at));
    if (const Result r = Run(Z_NO_FLUSH, sink); r != Result::kDone) return r;
  }
  // A block that is not last ends on a sync flush, at a byte boundary with no final block, so the
  // next block's output can follow it; the last one finishes the stream.
  if (const Result r = Run(last ? Z_FINISH : Z_SYNC_FLUSH, sink); r != Result::kDone) return r;
  // Hands over the remainder that did not fill a piece.
  return filled_ > 0 ? Hand(sink) : Result::kDone;
}

FileDeflater::Result FileDeflater::DeflateBlocks(const Reader& read, std::uint64_t first, bool single,
                                                 const Sink& sink) {
  // Totals restart for each call, covering only the blocks from first on.
  crc_ = 0;
  size_ = 0;
  text_ = false;
  // Example: first = 3 starts at 3 * kBlockSize and first reads the kDictionarySize bytes before
  // that as dictionary.
  std::uint64_t offset = first * kBlockSize;
  std::size_t dictionary = 0;
  if (first > 0) {
    if (!ReadFull(read, offset - kDictionarySize, input_.data(), kDictionarySize, dictionary) ||
        dictionary != kDictionarySize)
      return Result::kReadFailed;
  }
  for (bool firstBlock = true;; firstBlock = false) {
    std::size_t got = 0;
    if (!ReadFull(read, offset, input_.data() + kDictionarySize, kBlockSize, got)) return Result::kReadFailed;
    // single asks for this one block alone, which must be full; a short read fails it.
    if (single && got != kBlockSize) return Result::kReadFailed;
    size_ += got;
    // A short block, even an empty one after a file of whole blocks, is the last and finishes the
    // stream.
    const bool last = got < kBlockSize;
    if (const Result r = DeflateBlock(dictionary, got, last, sink); r != Result::kDone) return r;
    if (firstBlock) text_ = StreamText();
    if (last || single) return Result::kDone;
    // The block's last bytes are the next one's dictionary.
    std::memmove(input_.data(), input_.data() + kBlockSize, kDictionarySize);
    dictionary = kDictionarySize;
    offset += kBlockSize;
  }
}

FileDeflater::Result FileDeflater::DeflateGiven(const std::vector<std::uint8_t>& input, std::size_t dictionary,
                                                std::uint64_t index, const Sink& sink) {
  // input holds dictionary bytes then the block, so its offset 0 stands for file offset index *
  // kBlockSize - dictionary.
  const std::uint64_t base = index * kBlockSize - dictionary;
  // A full block is deflated alone with single set; a shorter one reads as the last block.
  const bool whole = input.size() - dictionary == kBlockSize;
  return DeflateBlocks(
      [&](std::uint64_t offset, std::uint8_t* out, std::size_t want, std::size_t& got) {
        // Reads past the end of input give 0 bytes, which DeflateBlocks takes as the end.
        const std::size_t at = static_cast<std::size_t>(offset - base);
        got = at < input.size() ? std::min(want, input.size() - at) : 0;
        if (got > 0) std::memcpy(out, input.data() + at, got);
        return true;
      },
      index, whole, sink);
}

FileDeflater::Result FileDeflater::Begin() {
  crc_ = 0;
  size_ = 0;
  text_ = false;
  pushed_ = 0;
  dictionary_ = 0;
  firstPush_ = true;
  return ready_ ? Result::kDone : Result::kReadFailed;
}

FileDeflater::Result FileDeflater::Push(const void* data, std::size_t size, const Sink& sink) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  size_ += size;
  while (size > 0) {
    // Fills the current block; e.g. with kBlockSize - 10 bytes pushed, 25 more complete it with
    // 10, deflate it, and start the next with 15.
    const std::size_t n = std::min(size, kBlockSize - pushed_);
    std::memcpy(input_.data() + kDictionarySize + pushed_, bytes, n);
    pushed_ += n;
    bytes += n;
    size -= n;
    if (pushed_ < kBlockSize) break;
    if (const Result r = DeflateBlock(dictionary_, kBlockSize, false, sink); r != Result::kDone) return r;
    if (firstPush_) text_ = StreamText();
    firstPush_ = false;
    std::memmove(input_.data(), input_.data() + kBlockSize, kDictionarySize);
    dictionary_ = kDictionarySize;
    pushed_ = 0;
  }
  return Result::kDone;
}

FileDeflater::Result FileDeflater::End(const Sink& sink) {
  // What is left, maybe nothing, is the last block and finishes the stream.
  const Result r = DeflateBlock(dictionary_, pushed_, true, sink);
  // When no full block was pushed, the text judgement comes from this last block.
  if (firstPush_) text_ = StreamText();
  return r;
}

FileDeflater::Result FileDeflater::Deflate(ce::HANDLE file, const Sink& sink) {
  // Read in order from where the file stands.
  return DeflateBlocks(
      [file](std::uint64_t, std::uint8_t* out, std::size_t want, std::size_t& got) {
        // The offset is ignored: each read goes on where the last one left the handle, and the
        // first block is read with no dictionary.
        ce::DWORD n = 0;
        if (!ce::ReadFile(file, out, static_cast<ce::DWORD>(want), &n, nullptr)) return false;
        got = n;
        return true;
      },
      0, false, sink);
}

}  // namespace zip::detail
