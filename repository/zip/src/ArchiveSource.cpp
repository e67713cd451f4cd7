#include "ArchiveSource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "ce/file.h"
#include "ce/handle.h"

namespace zip::detail {

namespace {

class PanelFileSource : public ArchiveSource {
 public:
  PanelFileSource(ce::UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}

  std::uint64_t Size() const override { return size_; }

  bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
    if (offset > size_ || size > size_ - offset) return false;
    ce::LONG high = static_cast<ce::LONG>(offset >> 32);
    ce::SetLastError(0);
    const ce::DWORD low =
        ce::SetFilePointer(handle_.get(), static_cast<ce::LONG>(offset & 0xFFFFFFFFu), &high, ce::FILE_BEGIN);
    if (low == ce::INVALID_SET_FILE_POINTER && ce::GetLastError() != 0) return false;
    auto* bytes = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      const ce::DWORD chunk = static_cast<ce::DWORD>(std::min<std::size_t>(size, 1u << 30));
      ce::DWORD got = 0;
      if (!ce::ReadFile(handle_.get(), bytes, chunk, &got, nullptr) || got != chunk) return false;
      bytes += chunk;
      size -= chunk;
    }
    return true;
  }

 private:
  ce::UniqueHandle handle_;
  std::uint64_t size_;
};

class MemorySource : public ArchiveSource {
 public:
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
  return std::make_unique<PanelFileSource>(std::move(handle), (static_cast<std::uint64_t>(high) << 32) | low);
}

std::unique_ptr<ArchiveSource> ArchiveSource::InMemory(const std::uint8_t* base, std::size_t size) {
  return std::make_unique<MemorySource>(base, size);
}

}  // namespace zip::detail
