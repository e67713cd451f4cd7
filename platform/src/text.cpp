/*
 * Converts between UTF-8, wide strings and little-endian UTF-16 bytes, and compares wide strings
 * without regard to case. DecodeAt is the only UTF-8 reader. The lenient Utf8ToWide replaces each
 * rejected sequence with U+FFFD, while Utf8ToWideStrict stops at the first rejection and reports
 * it. UTF-8 writers check code points with BadCodePoint before PutUtf8 encodes them.
 */
#include "ce/text.h"

#include <cstdint>

namespace ce {
namespace {

// Surrogates (U+D800 to U+DFFF) and values past U+10FFFF have no UTF-8 form. Both converters to
// UTF-8 check with this first, and PutUtf8 assumes they did.
bool BadCodePoint(char32_t c) { return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF); }

void PutUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two bytes hold 11 bits: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the sequence at text[i]; the code point and its length, or the failure.
struct Decoded {
  char32_t c = 0;
  std::size_t length = 0;  // 0: malformed
  // The default means every early return that does not set it reports a bad lead or continuation
  // byte, or an overlong form.
  TextError::Kind failure = TextError::kBadSequence;
};

Decoded DecodeAt(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  Decoded d;
  std::size_t extra;
  if (b < 0x80) {
    d.c = b;
    d.length = 1;
    return d;
  } else if ((b & 0xE0) == 0xC0) {
    d.c = b & 0x1F;
    extra = 1;
  } else if ((b & 0xF0) == 0xE0) {
    d.c = b & 0x0F;
    extra = 2;
  } else if ((b & 0xF8) == 0xF0) {
    d.c = b & 0x07;
    extra = 3;
  } else {
    return d;
  }
  for (std::size_t k = 1; k <= extra; ++k) {
    // A sequence cut off by the end of the text is reported as kTruncated, not as a bad byte.
    if (i + k >= text.size()) {
      d.failure = TextError::kTruncated;
      return d;
    }
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return d;
    d.c = (d.c << 6) | (next & 0x3F);
  }
  // The smallest value each length may encode. The bytes 0xC0 0xAF decode to 0x2F, which is below
  // 0x80, so they are rejected as overlong with length 0.
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (d.c < kMin[extra]) return d;  // overlong
  if (BadCodePoint(d.c)) {
    d.failure = TextError::kBadCodePoint;
    return d;
  }
  d.length = extra + 1;
  return d;
}

void PutUnit(std::string& out, char32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>((unit >> 8) & 0xFF);
}

}  // namespace

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    PutUtf8(out, BadCodePoint(c) ? 0xFFFD : c);
  }
  return out;
}

std::wstring Utf8ToWide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += static_cast<wchar_t>(text[i++]);
      continue;
    }
    Decoded d = DecodeAt(text, i);
    // A rejected sequence costs one U+FFFD and one byte, so the bytes after it are examined again
    // as possible lead bytes.
    if (d.length == 0) {
      out += L'\uFFFD';
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(d.c);
    i += d.length;
  }
  return out;
}

bool Utf8ToWideStrict(std::string_view text, std::wstring& out, TextError* error) {
  out.clear();
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += static_cast<wchar_t>(text[i++]);
      continue;
    }
    Decoded d = DecodeAt(text, i);
    if (d.length == 0) {
      if (error) {
        error->kind = d.failure;
        error->offset = i;
        // codePoint holds the decoded value for a surrogate or out-of-range code point, and the
        // lead byte for every other failure. offset is that lead byte's index.
        error->codePoint = d.failure == TextError::kBadCodePoint ? d.c : static_cast<unsigned char>(text[i]);
      }
      return false;
    }
    out += static_cast<wchar_t>(d.c);
    i += d.length;
  }
  return true;
}

bool WideToUtf8Strict(std::wstring_view text, std::string& out, TextError* error) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<char32_t>(text[i]);
    if (BadCodePoint(c)) {
      // Fails at the first unencodable unit; out keeps what was converted before it.
      if (error) *error = TextError{TextError::kBadCodePoint, i, c};
      return false;
    }
    PutUtf8(out, c);
  }
  return true;
}

void AppendUtf16Le(std::string& out, std::wstring_view text) {
  for (wchar_t wc : text) {
    auto c = static_cast<char32_t>(wc);
    if (c < 0x10000) {
      PutUnit(out, c);
    } else if (c <= 0x10FFFF) {
      // U+1F600 becomes 0xF600, split into 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
      c -= 0x10000;
      PutUnit(out, 0xD800 + (c >> 10));
      PutUnit(out, 0xDC00 + (c & 0x3FF));
    } else {
      PutUnit(out, 0xFFFD);
    }
  }
}

std::string WideToUtf16Le(std::wstring_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  AppendUtf16Le(out, text);
  return out;
}

std::wstring Utf16LeToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size() / 2);
  auto unit = [&bytes](std::size_t i) -> char32_t {
    return static_cast<unsigned char>(bytes[i]) | (static_cast<char32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8);
  };
  // A trailing odd byte is ignored. A high surrogate joins only a low one right after it; any
  // other unit, lone surrogates included, is copied as it is.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    out += static_cast<wchar_t>(u);
  }
  return out;
}

std::wstring FoldCase(std::wstring_view text) {
  std::wstring out(text);
  for (auto& c : out) c = FoldChar(c);
  return out;
}

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldChar(a[i]) != FoldChar(b[i])) return false;
  return true;
}

int CompareNoCase(std::wstring_view a, std::wstring_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<char32_t>(FoldChar(a[i]));
    const auto y = static_cast<char32_t>(FoldChar(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one string is a prefix of the other, the shorter one sorts first.
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace ce
