#include "OrvaUtils/StringUtils.h"

#include <algorithm>
#include <iterator>

#include <utf8cpp/utf8.h>

#include "OrvaUtils/Exception.h"

namespace OrvaUtils {

std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  utf8::utf8to32(utf8.begin(), utf8.end(), std::back_inserter(out));
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  utf8::utf32to8(text.begin(), text.end(), std::back_inserter(out));
  return out;
}

wchar_t FoldChar(wchar_t c) {
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c >= 0x100 && c <= 0x137) return (c & 1) ? c : c + 1;
  if (c >= 0x139 && c <= 0x148) return (c & 1) ? c + 1 : c;
  if (c >= 0x14A && c <= 0x177) return (c & 1) ? c : c + 1;
  if (c == 0x178) return 0xFF;
  if (c >= 0x179 && c <= 0x17E) return (c & 1) ? c + 1 : c;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  return c;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  }
  return true;
}

bool CStringILess::operator()(std::wstring_view a, std::wstring_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<std::uint32_t>(FoldChar(a[i]));
    const auto y = static_cast<std::uint32_t>(FoldChar(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

std::wstring BytesToHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out(2 * count, L'0');
  for (std::size_t i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0xF];
  }
  return out;
}

std::wstring BytesToHex(const std::vector<std::uint8_t>& bytes) { return BytesToHex(bytes.data(), bytes.size()); }

namespace {
int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}
}  // namespace

std::vector<std::uint8_t> HexToBytes(std::wstring_view text) {
  std::vector<std::uint8_t> out(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw Exception(L"Invalid hexadecimal text");
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

void SplitFirst(std::wstring_view text, wchar_t separator, std::wstring& head, std::wstring& rest) {
  const auto pos = text.find(separator);
  if (pos == std::wstring_view::npos) {
    head.assign(text);
    rest.clear();
  } else {
    // Assign rest first: text may view head's own storage.
    std::wstring tail(text.substr(pos + 1));
    head.assign(text.substr(0, pos));
    rest = std::move(tail);
  }
}

bool Tokenizer::Next(std::wstring& token) {
  if (!stream_.good()) {
    token.clear();
    return false;
  }
  std::getline(stream_, token, separator_);
  return true;
}

void AppendUtf16Le(std::string& out, std::wstring_view text) {
  auto unit = [&out](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (wchar_t wc : text) {
    auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x10000) {
      unit(c);
    } else if (c <= 0x10FFFF) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(0xFFFD);
    }
  }
}

std::string ToUtf16Le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  AppendUtf16Le(out, text);
  return out;
}

std::wstring FromUtf16Le(const std::uint8_t* bytes, std::size_t unitCount) {
  std::wstring out;
  out.reserve(unitCount);
  for (std::size_t i = 0; i < unitCount; ++i) {
    const std::uint32_t u = bytes[2 * i] | bytes[2 * i + 1] << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < unitCount) {
      const std::uint32_t v = bytes[2 * i + 2] | bytes[2 * i + 3] << 8;
      if (v >= 0xDC00 && v < 0xE000) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

std::wstring ToString(std::int32_t value) { return std::to_wstring(value); }
std::wstring ToString(std::uint32_t value) { return std::to_wstring(value); }

namespace Registry {

void SplitMultiString(const wchar_t* buffer, std::vector<std::wstring>& out) {
  while (*buffer != L'\0') {
    std::wstring s(buffer);
    buffer += s.size() + 1;
    out.push_back(std::move(s));
  }
}

void SplitMultiString(const wchar_t* buffer, std::size_t count, std::vector<std::wstring>& out) {
  std::size_t i = 0;
  while (i < count && buffer[i] != L'\0') {
    std::size_t end = i;
    while (end < count && buffer[end] != L'\0') ++end;
    out.emplace_back(buffer + i, end - i);
    i = end + 1;
  }
}

}  // namespace Registry

}  // namespace OrvaUtils
