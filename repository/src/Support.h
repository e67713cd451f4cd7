// Small helpers of the framework's sources: logging at a level, the file system and decimal
// attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <tinyxml2.h>

#include "OrvaUtils/IFileSystem.h"

namespace repository::detail {

constexpr std::int32_t kLogError = 1;
constexpr std::int32_t kLogInfo = 2;
constexpr std::int32_t kLogDebug = 3;

void Log(std::int32_t level, const std::wstring& text);

using OrvaUtils::IO::Fs;

// An unsigned decimal attribute (leading blanks allowed, nothing after the digits); none when the
// attribute is missing or is not such a number.
std::optional<std::uint32_t> UnsignedAttribute(const tinyxml2::XMLElement* element, const char* name);

// A component name may become part of a file name: no separator, ':', control character, and not
// "." or "..".
bool IsSafeComponentName(const std::wstring& name);

}  // namespace repository::detail
