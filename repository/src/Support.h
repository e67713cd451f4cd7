// Small helpers of the framework's sources: logging at a level, the file system and decimal
// attributes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "OrvaUtils/IFileSystem.h"

namespace OrvaUtils::Registry {
class RegistryTree;
class Key;
}  // namespace OrvaUtils::Registry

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

// How a walk of a registry tree goes on after a key.
enum class KeyWalk { kInto, kOver, kStop };

// Visits every key below the tree's roots, depth first, with its path (the root's name first):
// below a key only when the visitor answers kInto, and no further once it answers kStop.
void WalkKeys(const OrvaUtils::Registry::RegistryTree& tree,
              const std::function<KeyWalk(const std::vector<std::wstring>& path, const OrvaUtils::Registry::Key& key)>& visit);

}  // namespace repository::detail
