/*
 * Text helpers that mostly delegate to the ce layer: strict UTF-8/wide conversion with ce errors
 * turned into utf8cpp exceptions, case-insensitive comparison, hex encoding and decoding,
 * splitting on a separator, UTF-16LE conversion and parsing of registry multi-strings. The
 * functions share no state; Tokenizer reads from its own stream_.
 */
#include "OrvaUtils/StringUtils.h"

#include <utf8cpp/utf8.h>

#include "OrvaUtils/Exception.h"
#include "ce/text.h"

namespace OrvaUtils {

// The conversions are the layer's (ce/text.h); malformed text raises the UTF-8 library's exceptions.
std::wstring Utf8ToWide(std::string_view utf8) {
  std::wstring out;
  ce::TextError error;
  if (ce::Utf8ToWideStrict(utf8, out, &error)) return out;
  // kTruncated becomes not_enough_room, kBadCodePoint carries the full code point, and any other
  // kind becomes invalid_utf8 with codePoint cut to its low 8 bits.
  switch (error.kind) {
    case ce::TextError::kTruncated:
      throw utf8::not_enough_room();
    case ce::TextError::kBadCodePoint:
      throw utf8::invalid_code_point(static_cast<utf8::uint32_t>(error.codePoint));
    default:
      throw utf8::invalid_utf8(static_cast<utf8::uint8_t>(error.codePoint));
  }
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  ce::TextError error;
  if (!ce::WideToUtf8Strict(text, out, &error))
    throw utf8::invalid_code_point(static_cast<utf8::uint32_t>(error.codePoint));
  return out;
}

wchar_t FoldChar(wchar_t c) { return ce::FoldChar(c); }

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return ce::EqualsNoCase(a, b); }

bool CStringILess::operator()(std::wstring_view a, std::wstring_view b) const { return ce::CompareNoCase(a, b) < 0; }

// Two lowercase digits per byte, high nibble first: {0x3A, 0x05} gives "3a05". With count 0 the
// loop never reads bytes.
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

// Decodes whole pairs only: an odd length drops the last character unread, so "abc" gives {0xAB}.
// Either letter case is accepted.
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

// Splits at the first separator and drops it: "a=b=c" on '=' gives head "a" and rest "b=c"; with
// no separator, all of text goes to head.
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

// Reports true whenever the stream was good before reading, so "a," yields "a", then an empty
// token, then false.
bool Tokenizer::Next(std::wstring& token) {
  if (!stream_.good()) {
    token.clear();
    return false;
  }
  std::getline(stream_, token, separator_);
  return true;
}

void AppendUtf16Le(std::string& out, std::wstring_view text) { ce::AppendUtf16Le(out, text); }

std::string ToUtf16Le(std::wstring_view text) { return ce::WideToUtf16Le(text); }

std::wstring FromUtf16Le(const std::uint8_t* bytes, std::size_t unitCount) {
  // unitCount counts 16-bit units, so 2 * unitCount bytes are read.
  return ce::Utf16LeToWide(std::string_view(reinterpret_cast<const char*>(bytes), unitCount * 2));
}

std::wstring ToString(std::int32_t value) { return std::to_wstring(value); }
std::wstring ToString(std::uint32_t value) { return std::to_wstring(value); }

namespace Registry {

// Reads NUL-terminated strings until an empty one, so the buffer must end with a double NUL, and
// an empty entry ends the list.
void SplitMultiString(const wchar_t* buffer, std::vector<std::wstring>& out) {
  while (*buffer != L'\0') {
    std::wstring s(buffer);
    buffer += s.size() + 1;
    out.push_back(std::move(s));
  }
}

void SplitMultiString(const wchar_t* buffer, std::size_t count, std::vector<std::wstring>& out) {
  std::size_t i = 0;
  // Also stops at count, so a last string without its NUL still counts: a count-4 buffer of 'a',
  // NUL, 'b', 'c' gives "a" and "bc".
  while (i < count && buffer[i] != L'\0') {
    std::size_t end = i;
    while (end < count && buffer[end] != L'\0') ++end;
    out.emplace_back(buffer + i, end - i);
    i = end + 1;
  }
}

}  // namespace Registry

}  // namespace OrvaUtils
