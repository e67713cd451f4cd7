#include "FileDeflater.h"

#include "ZipSupport.h"
#include "ce/file.h"

namespace zip::detail {

FileDeflater::FileDeflater() : input_(kCopyBufferSize), piece_(kPieceSize) {
  ready_ = deflateInit2(&stream_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

FileDeflater::~FileDeflater() {
  if (ready_) deflateEnd(&stream_);
}

FileDeflater::Result FileDeflater::Hand(const Sink& sink) {
  const bool taken = sink(piece_, filled_, Text());
  // The sink may have moved the data out.
  if (piece_.size() != kPieceSize) piece_ = std::vector<std::uint8_t>(kPieceSize);
  filled_ = 0;
  return taken ? Result::kDone : Result::kStopped;
}

FileDeflater::Result FileDeflater::Run(int flush, const Sink& sink) {
  while (true) {
    stream_.next_out = piece_.data() + filled_;
    stream_.avail_out = static_cast<uInt>(piece_.size() - filled_);
    const int rc = deflate(&stream_, flush);
    filled_ = piece_.size() - stream_.avail_out;
    if (rc == Z_STREAM_ERROR) return Result::kReadFailed;
    if (filled_ == piece_.size()) {
      if (Hand(sink) != Result::kDone) return Result::kStopped;
      continue;
    }
    if (flush == Z_FINISH ? rc == Z_STREAM_END : stream_.avail_in == 0) return Result::kDone;
  }
}

FileDeflater::Result FileDeflater::Deflate(ce::HANDLE file, const Sink& sink) {
  crc_ = 0;
  size_ = 0;
  filled_ = 0;
  if (!ready_ || deflateReset(&stream_) != Z_OK) return Result::kReadFailed;
  while (true) {
    ce::DWORD got = 0;
    if (!ce::ReadFile(file, input_.data(), static_cast<ce::DWORD>(input_.size()), &got, nullptr))
      return Result::kReadFailed;
    if (got == 0) break;
    crc_ = static_cast<std::uint32_t>(crc32(crc_, input_.data(), got));
    size_ += got;
    stream_.next_in = input_.data();
    stream_.avail_in = got;
    if (const Result r = Run(Z_NO_FLUSH, sink); r != Result::kDone) return r;
  }
  if (const Result r = Run(Z_FINISH, sink); r != Result::kDone) return r;
  return filled_ > 0 ? Hand(sink) : Result::kDone;
}

}  // namespace zip::detail
