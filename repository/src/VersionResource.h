// Finds the version-information block of an executable on the panel, the way the platform's
// version-resource query answers it: the RT_VERSION resource of a PE image, or the ".ce_version"
// section of an ELF image (our own programs). Every offset and size read from the file is checked
// against the file before it is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ce/types.h"

namespace repository::detail {

constexpr ce::DWORD kErrorResourceTypeNotFound = 1813;

// True with the block; false with the error code: 1813 when the image has no version block, 193
// for a file that is not a readable image, the file error (2 …) when it cannot be opened.
bool ReadVersionBlock(const std::wstring& path, std::vector<std::uint8_t>& block, ce::DWORD& error);

}  // namespace repository::detail
