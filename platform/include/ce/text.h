// Text between the panel's wide strings and UTF-8, for host tools and the layer's own records.
// Malformed UTF-8 becomes U+FFFD; characters that UTF-8 cannot carry become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace ce {

std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

}  // namespace ce
