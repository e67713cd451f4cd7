// The I/O layer minizip writes archives through: panel files (the platform's file calls, the wide
// path passed as the file name).
#pragma once

#include <cstddef>
#include <cstdint>

#include <minizip/ioapi.h>

namespace zip::detail {

// Files opened through this table take a `const wchar_t*` panel path as their name.
void FillPanelFileFunctions(zlib_filefunc64_def& table);

}  // namespace zip::detail
