// Numbers read from texts of parameters, index.xml and table files.
#pragma once

#include <climits>
#include <cstdint>
#include <cwctype>
#include <string_view>

namespace repository::system {

// Leading blanks and a sign, then the digits up to the first other character; no digit gives 0.
// Clamped to the 32-bit signed range.
inline std::int32_t SignedDecimalPrefix(std::wstring_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  long long value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    value = value * 10 + (text[i] - L'0');
    if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  return static_cast<std::int32_t>(value);
}

}  // namespace repository::system
