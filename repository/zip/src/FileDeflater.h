// Deflates files one after the other with one stream, reset between files rather than set up anew:
// level 9, raw, the library's window, memory level and strategy, the input fed in pieces of
// kCopyBufferSize.
//
// A file is cut into blocks of kBlockSize, each deflated on its own: the stream starts afresh with
// the 32 KiB before the block as its dictionary, and every block but the last ends with a sync
// flush, so the blocks put end to end are one deflate stream. A block's data depends on nothing but
// the file's bytes, so whichever thread deflates which block, the data is the same; a file smaller
// than a block is the very data the library writes when it deflates an entry itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <zlib.h>

#include "ce/types.h"

namespace zip::detail {

class FileDeflater {
 public:
  // Deflated data is handed over in pieces of at most this size.
  static constexpr std::size_t kPieceSize = 64 * 1024;
  static constexpr std::size_t kBlockSize = 512 * 1024;
  static constexpr std::size_t kDictionarySize = 32 * 1024;

  // Takes a piece, its first `size` bytes (it may keep them by moving the vector out, cut to that
  // size), and whether deflate took the data for text; false stops the file.
  using Sink = std::function<bool(std::vector<std::uint8_t>& piece, std::size_t size, bool text)>;
  // Reads up to `want` bytes of the file at `offset` (`got` < want only at its end); false when the
  // read failed.
  using Reader = std::function<bool(std::uint64_t offset, std::uint8_t* out, std::size_t want, std::size_t& got)>;
  enum class Result { kDone, kReadFailed, kStopped };

  FileDeflater();
  ~FileDeflater();
  FileDeflater(const FileDeflater&) = delete;
  FileDeflater& operator=(const FileDeflater&) = delete;

  // Reads the open file to its end and deflates it. kReadFailed: a read or the stream failed.
  Result Deflate(ce::HANDLE file, const Sink& sink);
  // From block `first` on: the block alone when `single` (a full one, else kReadFailed), else every
  // block to the file's end.
  Result DeflateBlocks(const Reader& read, std::uint64_t first, bool single, const Sink& sink);
  // Data handed over in pieces, cut into the same blocks as a file's: Begin, Push as often as
  // needed, End.
  Result Begin();
  Result Push(const void* data, std::size_t size, const Sink& sink);
  Result End(const Sink& sink);
  // A block given whole: `input` holds the `dictionary` bytes before it, then the block (a whole one
  // unless it is the last), the one of the blocks' `index`.
  Result DeflateGiven(const std::vector<std::uint8_t>& input, std::size_t dictionary, std::uint64_t index,
                      const Sink& sink);
  // After kDone: the CRC and size of the bytes deflated, and whether deflate took the first block
  // for text.
  std::uint32_t Crc() const { return crc_; }
  std::uint64_t Size() const { return size_; }
  bool Text() const { return text_; }

 private:
  bool StreamText() const { return stream_.data_type == Z_TEXT; }
  // Deflates input_[kDictionarySize, +size) with the `dictionary` bytes before it as the dictionary,
  // and adds the block to the CRC.
  Result DeflateBlock(std::size_t dictionary, std::size_t size, bool last, const Sink& sink);
  // DeflateBlock's work: the stream run over the block.
  Result DeflateStream(std::size_t dictionary, std::size_t size, bool last, const Sink& sink);
  // Runs deflate over the input with the given flush, handing full pieces over.
  Result Run(int flush, const Sink& sink);
  Result Hand(const Sink& sink);

  z_stream stream_{};
  bool ready_ = false;  // set up; reset before each block
  std::vector<std::uint8_t> input_;  // the dictionary, then the block
  std::vector<std::uint8_t> piece_;
  std::size_t filled_ = 0;
  std::size_t pushed_ = 0;      // bytes of the block being pushed
  std::size_t dictionary_ = 0;  // bytes of dictionary before it
  bool firstPush_ = true;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool text_ = false;
  // The data of whole blocks of one byte value, by value and dictionary size.
  struct UniformBlock {
    std::uint8_t value;
    std::size_t dictionary;
    std::vector<std::uint8_t> data;
    int dataType;
    std::uint32_t crc;
  };
  std::vector<UniformBlock> uniform_;
};

}  // namespace zip::detail
