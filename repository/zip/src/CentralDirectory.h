// The directory of a zip archive, read by the reader itself: the end record (and its Zip64 form for
// archives of more than 65,535 entries or beyond 4 GiB) and one record per entry, whose 64-bit sizes
// and offsets come from the Zip64 extra field where the 32-bit fields hold 0xFFFFFFFF. Every number
// is checked against the archive's size before it is used: the archive comes from outside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ArchiveSource.h"

namespace zip::detail {

struct StoredEntry {
  std::string name;  // as stored (UTF-8 by the writer's flag)
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t dosDateTime = 0;  // date in the high 16 bits, time in the low 16
  std::uint32_t crc = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint64_t localHeader = 0;  // offset of the entry's local header in the source
};

class CentralDirectory {
 public:
  // Finds the end record; false when the source holds no zip archive.
  bool Locate(ArchiveSource& source);

  // Reads the records in archive order. False when one cannot be read; `failedAt` is then its
  // index, and the records before it are in `out`.
  bool ReadEntries(ArchiveSource& source, std::vector<StoredEntry>& out, std::size_t& failedAt) const;

  // Where the end record starts, and whether a Zip64 end record stands in front of it.
  std::uint64_t EndPosition() const { return endPosition_; }
  bool HasZip64End() const { return zip64_; }
  // The end record counts 0xFFFF entries and has no Zip64 form: the count may be cut short.
  bool CountsBySize() const { return countBySize_; }
  // Of the directory proper, in the source.
  std::uint64_t Offset() const { return offset_; }
  std::uint64_t Size() const { return size_; }

 private:
  std::uint64_t endPosition_ = 0;
  bool zip64_ = false;
  // An end record without its Zip64 form that counts 0xFFFF entries may stand for more: the
  // records are then read for as long as the directory has bytes.
  bool countBySize_ = false;
  std::uint64_t entries_ = 0;
  std::uint64_t offset_ = 0;  // of the first record, in the source
  std::uint64_t size_ = 0;
  std::uint64_t shift_ = 0;   // bytes in front of the archive proper (offsets count from its start)
};

}  // namespace zip::detail
