/*
 * Provides the two byte sources the reader draws on: a panel file opened for shared reading, and a
 * caller's buffer that is copied from directly. Reads from the panel file pass through a
 * read-ahead buffer and a tracked handle position. Both sources refuse any read that would run
 * past their size, so a failed ReadAt never stands for part of the range.
 */
#include "ArchiveSource.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "ce/file.h"
#include "ce/handle.h"

namespace zip::detail {

namespace {

// Entries are mostly read in the archive's order, a local header and a little data at a time: the
// file is read ahead in blocks, and the file position is moved only where the next read does not
// start where the last one ended.
class PanelFileSource : public ArchiveSource {
 public:
  PanelFileSource(ce::UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}

  std::uint64_t Size() const override { return size_; }

  bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
    // Written as a subtraction so that offset + size cannot overflow: with size_ 100, offset 90
    // and size 20, 20 > 10 refuses the read.
    if (offset > size_ || size > size_ - offset) return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    // The buffer serves a read only when the whole range lies inside it; each test keeps the next
    // subtraction from wrapping.
    if (offset >= bufferStart_ && offset - bufferStart_ <= buffer_.size() &&
        size <= buffer_.size() - (offset - bufferStart_)) {
      if (size > 0) std::memcpy(bytes, buffer_.data() + (offset - bufferStart_), size);
      return true;
    }
    // Large reads go straight to the caller.
    if (size >= kBlock / 2) return ReadFile(offset, bytes, size);
    // Reads a full block ahead, cut at the end of the file: with 40,000 bytes left, the block is
    // 40,000. Because size is below kBlock / 2 and fits before size_, the copy below stays inside
    // the block.
    const std::size_t block = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size_ - offset));
    buffer_.resize(block);
    if (!ReadFile(offset, buffer_.data(), block)) {
      // Emptied so that bytes from a failed read are never served as if they stood at
      // bufferStart_.
      buffer_.clear();
      return false;
    }
    bufferStart_ = offset;
    std::memcpy(bytes, buffer_.data(), size);
    return true;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;

  bool ReadFile(std::uint64_t offset, std::uint8_t* bytes, std::size_t size) {
    // After any failure position_ is kUnknown, so the next read always seeks.
    if (offset != position_) {
      ce::LONG high = static_cast<ce::LONG>(offset >> 32);
      ce::SetLastError(0);
      const ce::DWORD low =
          ce::SetFilePointer(handle_.get(), static_cast<ce::LONG>(offset & 0xFFFFFFFFu), &high, ce::FILE_BEGIN);
      // INVALID_SET_FILE_POINTER can also be the low half of a valid large offset, so only a
      // nonzero last error, cleared just before, marks failure.
      if (low == ce::INVALID_SET_FILE_POINTER && ce::GetLastError() != 0) {
        position_ = kUnknown;
        return false;
      }
      position_ = offset;
    }
    while (size > 0) {
      // Pieces of at most 2^30 bytes keep each count within a DWORD; a short read fails, since
      // ReadAt promises every byte.
      const ce::DWORD chunk = static_cast<ce::DWORD>(std::min<std::size_t>(size, 1u << 30));
      ce::DWORD got = 0;
      if (!ce::ReadFile(handle_.get(), bytes, chunk, &got, nullptr) || got != chunk) {
        position_ = kUnknown;
        return false;
      }
      bytes += chunk;
      size -= chunk;
      position_ += chunk;
    }
    return true;
  }

  static constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  ce::UniqueHandle handle_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;  // where the handle stands
  std::vector<std::uint8_t> buffer_;
  std::uint64_t bufferStart_ = 0;
};

class MemorySource : public ArchiveSource {
 public:
  // Holds only the pointer; the bytes stay the caller's.
  MemorySource(const std::uint8_t* base, std::size_t size) : base_(base), size_(size) {}
  std::uint64_t Size() const override { return size_; }
  bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
    if (offset > size_ || size > size_ - offset) return false;
    if (size > 0) std::memcpy(out, base_ + offset, size);
    return true;
  }

 private:
  const std::uint8_t* base_;
  std::size_t size_;
};

}  // namespace

std::unique_ptr<ArchiveSource> ArchiveSource::OpenPanelFile(const std::wstring& path) {
  ce::UniqueHandle handle(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                          nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return nullptr;
  ce::DWORD high = 0;
  const ce::DWORD low = ce::GetFileSize(handle.get(), &high);
  // The size joins the high and low 32-bit halves; ReadAt refuses anything beyond it.
  return std::make_unique<PanelFileSource>(std::move(handle), (static_cast<std::uint64_t>(high) << 32) | low);
}

std::unique_ptr<ArchiveSource> ArchiveSource::InMemory(const std::uint8_t* base, std::size_t size) {
  return std::make_unique<MemorySource>(base, size);
}

}  // namespace zip::detail
