// Reads one entry's data: its local header, then the stored or deflated bytes up to the sizes of
// its directory record, checked against its CRC when the last byte has been read.
#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

#include "ArchiveSource.h"
#include "CentralDirectory.h"
#include "Inflater.h"

namespace zip::detail {

class EntryReader {
 public:
  // The inflater is the caller's, reused for entry after entry.
  EntryReader(ArchiveSource& source, const StoredEntry& entry, Inflater& inflater);
  EntryReader(const EntryReader&) = delete;
  EntryReader& operator=(const EntryReader&) = delete;

  // False when the entry cannot be read: encrypted, another method than stored or deflate, or a
  // local header that does not fit the record.
  bool Open();
  // Up to size bytes of the entry's data; 0 at its end; -1 for damaged data or data beyond the
  // entry's size.
  int Read(std::uint8_t* out, unsigned size);
  // True when every byte was read and the data has the recorded size and CRC.
  bool Finish() const;

 private:
  bool Refill();

  ArchiveSource& source_;
  const StoredEntry& entry_;
  std::uint64_t dataOffset_ = 0;
  std::uint64_t compressedLeft_ = 0;
  std::uint64_t produced_ = 0;
  std::uint32_t crc_ = 0;
  bool ended_ = false;
  z_stream& stream_;
  std::vector<std::uint8_t>& input_;
  Inflater& inflater_;
};

}  // namespace zip::detail
