// Small text helpers: UTF conversions, case-insensitive comparison, hex text, splitting and
// number formatting. Text is held as wide strings (one wchar_t per code point on this host).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

namespace OrvaUtils {

// Validating conversions (the platform's text module, ce/text.h); malformed input raises the UTF-8
// library's exceptions (utf8::exception, derived from std::exception, not from OrvaUtils::Exception).
std::wstring Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::wstring_view text);

// Locale-independent case folding: the platform's (ce/text.h), so the system compares names as the
// panel's file system and registry do.
wchar_t FoldChar(wchar_t c);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

// Case-insensitive ordering of whole texts, for maps and sets whose keys ignore case.
struct CStringILess {
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};

// Two lower-case hex digits per byte, no separators.
std::wstring BytesToHex(const std::uint8_t* bytes, std::size_t count);
std::wstring BytesToHex(const std::vector<std::uint8_t>& bytes);
// Pairs of hex digits to bytes; an odd last character is ignored. A pair that is not a hex number
// (text written by people reaches here) throws OrvaUtils::Exception "Invalid hexadecimal text"
// rather than turning into some byte.
std::vector<std::uint8_t> HexToBytes(std::wstring_view text);

// head = text before the first separator, rest = text after it; without one, rest is empty.
void SplitFirst(std::wstring_view text, wchar_t separator, std::wstring& head, std::wstring& rest);

// Reads separator-delimited tokens from a stream that it does not own.
class Tokenizer {
 public:
  Tokenizer(std::wistream& stream, wchar_t separator) : stream_(stream), separator_(separator) {}
  // False (and an empty token) once the stream has left the good state.
  bool Next(std::wstring& token);

 private:
  std::wistream& stream_;
  wchar_t separator_;
};

// UTF-16LE bytes of a wide string (surrogate pairs above U+FFFF) and back. Unpaired surrogates
// pass through unchanged both ways, so raw registry data survives a round trip.
std::string ToUtf16Le(std::wstring_view text);
void AppendUtf16Le(std::string& out, std::wstring_view text);
std::wstring FromUtf16Le(const std::uint8_t* bytes, std::size_t unitCount);

std::wstring ToString(std::int32_t value);
std::wstring ToString(std::uint32_t value);

namespace Registry {
// Appends each NUL-terminated string of a multi-string up to the first empty one.
void SplitMultiString(const wchar_t* buffer, std::vector<std::wstring>& out);
// The same, never reading beyond count characters (an unterminated last string is kept).
void SplitMultiString(const wchar_t* buffer, std::size_t count, std::vector<std::wstring>& out);
}  // namespace Registry

}  // namespace OrvaUtils
