// The two I/O layers minizip reads and writes archives through: panel files (the platform's file
// calls, the wide path passed as the file name) and a memory buffer (carried by the function
// table's opaque pointer, so nothing about it travels in a name).
#pragma once

#include <cstddef>
#include <cstdint>

#include <minizip/ioapi.h>

namespace zip::detail {

// Files opened through this table take a `const wchar_t*` panel path as their name.
void FillPanelFileFunctions(zlib_filefunc64_def& table);

struct MemoryArchive {
  const std::uint8_t* base = nullptr;
  std::size_t size = 0;
};

// The archive lives in `archive`, which must outlive every stream opened through the table. A
// stream opened for reading only never writes into the buffer.
void FillMemoryFunctions(zlib_filefunc64_def& table, MemoryArchive* archive);

}  // namespace zip::detail
