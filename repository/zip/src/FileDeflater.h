// Deflates files one after the other with one stream, reset between files rather than set up anew:
// level 9, raw, the library's window, memory level and strategy, the input fed in pieces of
// kCopyBufferSize. So the data is the very data the library writes when it deflates an entry itself,
// whichever thread deflates.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <zlib.h>

#include "ce/types.h"

namespace zip::detail {

class FileDeflater {
 public:
  // Deflated data is handed over in pieces of this size (the last one shorter).
  static constexpr std::size_t kPieceSize = 64 * 1024;

  // Takes a piece, its first `size` bytes (it may keep them by moving the vector out, cut to that
  // size), and whether deflate took the data for text; false stops the file.
  using Sink = std::function<bool(std::vector<std::uint8_t>& piece, std::size_t size, bool text)>;
  enum class Result { kDone, kReadFailed, kStopped };

  FileDeflater();
  ~FileDeflater();
  FileDeflater(const FileDeflater&) = delete;
  FileDeflater& operator=(const FileDeflater&) = delete;

  // Reads the open file to its end and deflates it. kReadFailed: a read or the stream failed.
  Result Deflate(ce::HANDLE file, const Sink& sink);
  // After kDone: the file's CRC and size, and whether deflate took it for text.
  std::uint32_t Crc() const { return crc_; }
  std::uint64_t Size() const { return size_; }
  bool Text() const { return stream_.data_type == Z_TEXT; }

 private:
  // Runs deflate over the input with the given flush, handing full pieces over.
  Result Run(int flush, const Sink& sink);
  Result Hand(const Sink& sink);

  z_stream stream_{};
  bool ready_ = false;  // set up; reset before each file
  std::vector<std::uint8_t> input_;
  std::vector<std::uint8_t> piece_;
  std::size_t filled_ = 0;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

}  // namespace zip::detail
