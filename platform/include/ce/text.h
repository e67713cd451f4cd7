// The layer's one text module: UTF-8, UTF-16LE and case folding, as pure functions that a panel
// program would find in its runtime. The platform's records and path lookup use it, and the
// system's string helpers forward to it, so both sides fold and convert alike.
//
// Wide text holds one code point per wchar_t.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ce {

// ---- UTF-8 ----------------------------------------------------------------------------------
// Lenient: malformed UTF-8 becomes U+FFFD (one per byte that starts no valid sequence); characters
// that UTF-8 cannot carry (surrogates, beyond U+10FFFF) become U+FFFD.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// Strict: nothing is replaced. On malformed input the answer is false, out holds what was
// converted before it, and the failure is described.
struct TextError {
  enum Kind {
    kBadSequence,   // a byte that starts no valid sequence (bad lead, cut short by another byte, overlong)
    kTruncated,     // the text ends inside a sequence
    kBadCodePoint,  // a surrogate or a value beyond U+10FFFF
  } kind = kBadSequence;
  std::size_t offset = 0;   // byte (UTF-8 input) or character (wide input) where it failed
  char32_t codePoint = 0;   // kBadCodePoint: the value; kBadSequence: the offending byte
};
bool Utf8ToWideStrict(std::string_view text, std::wstring& out, TextError* error = nullptr);
bool WideToUtf8Strict(std::wstring_view text, std::string& out, TextError* error = nullptr);

// ---- UTF-16LE ---------------------------------------------------------------------------------
// Characters above U+FFFF become surrogate pairs; beyond U+10FFFF, U+FFFD. Unpaired surrogates
// pass through unchanged both ways, so raw registry data survives a round trip.
std::string WideToUtf16Le(std::wstring_view text);
void AppendUtf16Le(std::string& out, std::wstring_view text);
// An odd last byte is ignored.
std::wstring Utf16LeToWide(std::string_view bytes);

// ---- Case ------------------------------------------------------------------------------------
// Locale-independent simple case folding, as Unicode folds them, of the capitals A-Z, U+00C0-U+00DE,
// Latin Extended-A (U+0100-U+017F), U+0391-U+03AB and U+0400-U+042F; every other character folds to
// itself. U+0130 (capital I with dot) has no simple folding and stays; U+0178 folds to U+00FF.
// Inline: path lookups and registry names fold every character.
constexpr wchar_t FoldChar(wchar_t c) {
  const auto u = static_cast<char32_t>(c);
  if (u < 0x80) return u >= U'A' && u <= U'Z' ? static_cast<wchar_t>(u + 32) : c;
  if (u >= 0xC0 && u <= 0xDE && u != 0xD7) return static_cast<wchar_t>(u + 32);
  if (u >= 0x100 && u <= 0x17F) {
    if (u == 0x130 || u == 0x131 || u == 0x138 || u == 0x149 || u == 0x17F) return c;
    if (u == 0x178) return static_cast<wchar_t>(0xFF);
    // Pairs: the capital on the odd code point in these two runs, on the even one elsewhere.
    const bool oddCapitals = (u >= 0x139 && u <= 0x148) || (u >= 0x179 && u <= 0x17E);
    return ((u & 1) != 0) == oddCapitals ? static_cast<wchar_t>(u + 1) : c;
  }
  if (u >= 0x391 && u <= 0x3AB && u != 0x3A2) return static_cast<wchar_t>(u + 32);
  if (u >= 0x410 && u <= 0x42F) return static_cast<wchar_t>(u + 32);
  if (u >= 0x400 && u <= 0x40F) return static_cast<wchar_t>(u + 80);
  return c;
}
std::wstring FoldCase(std::wstring_view text);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);
// <0, 0 or >0 as the folded texts order by code point (a shorter prefix first).
int CompareNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace ce
