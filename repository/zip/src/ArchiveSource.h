// Where the reader finds an archive's bytes: a panel file or a buffer in memory, read at any offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ce/types.h"

namespace zip::detail {

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  virtual std::uint64_t Size() const = 0;
  // Exactly size bytes at offset; false when they are not all there.
  virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t size) = 0;

  // None when the file cannot be opened for reading.
  static std::unique_ptr<ArchiveSource> OpenPanelFile(const std::wstring& path);
  // The bytes must outlive the source.
  static std::unique_ptr<ArchiveSource> InMemory(const std::uint8_t* base, std::size_t size);
};

}  // namespace zip::detail
