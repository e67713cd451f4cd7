/*
 * Compares, prints and parses five-part versions, and reads an executable's file version from its
 * version block. Comparison covers all five fields in order. Text parsing and the block decoder
 * always leave the fifth at zero. ExeVersionInfo loads the block through ReadVersionBlock when
 * built and GetFileVersion decodes it, and the Try variants turn any exception into a default
 * Version.
 */
#include "repository/Version.h"

#include <sstream>
#include <tuple>

#include "OrvaUtils/StringUtils.h"
#include "VersionResource.h"

namespace repository {

namespace {

// The field order sets the sort order: major first, fifth last.
std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t> Key(const Version& v) {
  return {v.major, v.minor, v.build, v.revision, v.fifth};
}

}  // namespace

bool operator==(const Version& a, const Version& b) { return Key(a) == Key(b); }

bool operator<(const Version& a, const Version& b) { return Key(a) < Key(b); }

std::wstring Version::ToString() const {
  std::wstring text = std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(build);
  if (revision != 0) text += L"." + std::to_wstring(revision);
  return text;
}

// Packs major, minor and build into one decimal number: 1.2.3 gives (1*100+2)*10000+3 = 1020003.
std::uint32_t Version::ToNumber() const { return (major * 100u + minor) * 10000u + build; }

bool IsNumeric(const std::wstring& text) {
  if (text.empty()) return false;
  for (wchar_t c : text)
    if (c < L'0' || c > L'9') return false;
  return true;
}

void ParseVersion(Version& out, const std::wstring& text) {
  std::wistringstream stream(text);
  OrvaUtils::Tokenizer tokenizer(stream, L'.');
  std::uint32_t parts[4] = {0, 0, 0, 0};
  std::wstring part;
  // Missing parts stay zero, so "5.1" gives 5.1.0.0. An empty part or one that is not all digits
  // throws.
  for (int i = 0; i < 5 && tokenizer.Next(part); ++i) {
    if (i == 4) break;  // a fifth part is read but not used
    if (!IsNumeric(part)) throw ExeResourcesException(L"Non numeric input");
    std::uint32_t value = 0;
    for (wchar_t c : part) value = value * 10u + static_cast<std::uint32_t>(c - L'0');
    parts[i] = value;
  }
  out = Version(parts[0], parts[1], parts[2], parts[3], 0);
}

void TryParseVersion(Version& out, const std::wstring& text) {
  try {
    ParseVersion(out, text);
  } catch (...) {
    out = Version();
  }
}

ExeVersionInfo::ExeVersionInfo(const std::wstring& path) : path_(path) { Load(); }

void ExeVersionInfo::Load() {
  ce::DWORD error = 0;
  std::vector<std::uint8_t> block;
  if (!detail::ReadVersionBlock(path_, block, error)) {
    if (error == detail::kErrorResourceTypeNotFound)
      throw ExeResourcesException(L"The exe given has no version info resources");
    throw ExeResourcesException(L"Bad exe given");
  }
  block_ = std::move(block);
}

void ExeVersionInfo::GetFileVersion(Version& out) const {
  // Root of the block: length, value length, type, the key up to its zero, padding to a multiple
  // of four from the start, then the fixed file information.
  const auto& b = block_;
  // These are little-endian reads straight from the block with no bounds check of their own, so
  // each use below is preceded by a size test.
  auto u16 = [&b](std::size_t at) { return static_cast<std::uint32_t>(b[at] | (b[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  if (b.size() < 6) throw ExeResourcesException(L"Bad exe given");
  // The key starts after three 16-bit fields and is scanned one 16-bit unit at a time up to its
  // zero unit.
  std::size_t at = 6;
  while (true) {
    if (at + 2 > b.size()) throw ExeResourcesException(L"Bad exe given");
    bool end = u16(at) == 0;
    at += 2;
    if (end) break;
  }
  // Rounds up to a multiple of four: offset 38 becomes 40, while 40 stays 40.
  at = (at + 3) & ~std::size_t{3};
  // A zero value length means the root carries no fixed file information.
  if (u16(2) == 0) throw ExeResourcesException(L"fixed info field not present");
  // Signature, structure version, file version high and low words.
  if (at + 16 > b.size()) throw ExeResourcesException(L"Bad exe given");
  std::uint32_t high = u32(at + 8);
  std::uint32_t low = u32(at + 12);
  // Major and minor come from the halves of the first word, build and revision from the second:
  // 0x00010002 and 0x00030004 give 1.2.3.4.
  out = Version(high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF, 0);
}

void GetExeVersion(Version& out, const std::wstring& path) {
  ExeVersionInfo info(path);
  info.GetFileVersion(out);
}

void TryGetExeVersion(Version& out, const std::wstring& path) {
  try {
    GetExeVersion(out, path);
  } catch (...) {
    out = Version();
  }
}

}  // namespace repository
