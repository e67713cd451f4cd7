/*
 * Implements the shared helpers: a log call filtered by level, a strict parse of unsigned decimal
 * XML attributes, a test that a name can stand as one file-name component, and a depth-first walk
 * over registry keys. The walk is iterative and is steered by the visitor's KeyWalk answers.
 */
#include "Support.h"

#include "OrvaUtils/Logger.h"
#include "OrvaUtils/RegistryTree.h"

namespace repository::detail {

void Log(std::int32_t level, const std::wstring& text) {
  Logger& logger = Logger::Instance();
  // Lower numbers are more severe. A message passes when its level is at most the logger's level,
  // so at level 2 errors and info go out and debug does not.
  if (logger.IsEnabled() && level <= logger.level) logger.Write(text, level);
}

std::optional<std::uint32_t> UnsignedAttribute(const tinyxml2::XMLElement* element, const char* name) {
  const char* text = element == nullptr ? nullptr : element->Attribute(name);
  if (text == nullptr) return std::nullopt;
  while (*text == ' ' || *text == '\t') ++text;
  // At least one digit must follow the blanks, so a sign, an empty value or blanks alone give
  // none.
  if (*text < '0' || *text > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    // The check runs after each digit, so a value past 4294967295 is refused before the 64-bit sum
    // can overflow. For "4294967296" the last digit fails it.
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  // Any trailing text rejects the whole value, even a blank: "12 " gives none.
  if (*text != '\0') return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool IsSafeComponentName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c == L'\\' || c == L'/' || c == L':' || static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

void WalkKeys(const OrvaUtils::Registry::RegistryTree& tree,
              const std::function<KeyWalk(const std::vector<std::wstring>& path, const OrvaUtils::Registry::Key& key)>& visit) {
  using OrvaUtils::Registry::Key;
  struct Frame {
    const Key* key;
    std::size_t next;
  };
  for (const auto& root : tree.RootKeys()) {
    std::vector<std::wstring> path{root->name};
    // The roots themselves are never handed to the visitor. Path and stack grow and shrink
    // together, so popping a finished frame also drops that key's name from the path.
    std::vector<Frame> stack{{root.get(), 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.key->subKeys.size()) {
        stack.pop_back();
        path.pop_back();
        continue;
      }
      const Key& key = *frame.key->subKeys[frame.next++];
      path.push_back(key.name);
      // kInto pushes the key so its children are visited next. kOver drops its name at once. kStop
      // ends the walk, including any roots not yet reached.
      const KeyWalk next = visit(path, key);
      if (next == KeyWalk::kStop) return;
      if (next == KeyWalk::kOver) {
        path.pop_back();
        continue;
      }
      stack.push_back({&key, 0});
    }
  }
}

}  // namespace repository::detail
