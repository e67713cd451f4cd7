/*
 * Converts entry names between wide and UTF-8 forms and checks paths taken from archives before
 * they are joined to a destination. It also converts between file times and the zip time record.
 * Both directions of the time conversion keep the calendar month as stored, so writer and reader
 * agree.
 */
#include "ZipSupport.h"

#include "OrvaUtils/StringUtils.h"
#include "ce/file.h"
#include "ce/time.h"
#include "zip/ZipException.h"

namespace zip::detail {

namespace {

tm_zip FromSystemTime(const ce::SYSTEMTIME& t) {
  tm_zip z{};
  z.tm_sec = t.wSecond;
  z.tm_min = t.wMinute;
  z.tm_hour = t.wHour;
  z.tm_mday = t.wDay;
  z.tm_mon = t.wMonth;  // calendar month: see the header
  z.tm_year = t.wYear;
  return z;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The longest file name a panel volume holds.
constexpr std::size_t kMaxNameLength = 255;

}  // namespace

ce::HANDLE OpenSourceFile(const std::wstring& path) {
  return ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                         ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string EncodeEntryName(const std::wstring& name) {
  // Only leading separators are skipped; inner ones stay, so L"\\a\\b" becomes "a\\b".
  std::size_t start = 0;
  while (start < name.size() && IsSeparator(name[start])) ++start;
  return OrvaUtils::WideToUtf8(std::wstring_view(name).substr(start));
}

std::wstring DecodeEntryName(const std::string& name) {
  try {
    return OrvaUtils::Utf8ToWide(name);
  } catch (const std::exception&) {
    throw Exception(L"Bad entry name in zip");
  }
}

bool IsSafeRelativePath(const std::wstring& path) {
  std::size_t start = 0;
  while (true) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::wstring_view segment = std::wstring_view(path).substr(start, end - start);
    // Each pass checks the text up to the next separator. An empty path, "a//b" and "a/" all reach
    // an empty segment and fail.
    if (segment.empty() || segment == L"." || segment == L".." || segment.size() > kMaxNameLength) return false;
    for (wchar_t c : segment)
      if (static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F || std::wstring_view(L":*?\"<>|").find(c) != std::wstring_view::npos)
        return false;
    if (end == path.size()) return true;
    start = end + 1;
  }
}

tm_zip ZipTimeFromFileTime(const ce::FILETIME& utc) {
  ce::FILETIME local{};
  ce::SYSTEMTIME t{};
  // A failure in either conversion yields the all-zero record rather than a partial time.
  if (!ce::FileTimeToLocalFileTime(&utc, &local) || !ce::FileTimeToSystemTime(&local, &t)) return tm_zip{};
  return FromSystemTime(t);
}

tm_zip ZipTimeNow() {
  ce::SYSTEMTIME t{};
  ce::GetLocalTime(&t);
  return FromSystemTime(t);
}

bool FileTimeFromDosDateTime(std::uint32_t dosDateTime, ce::FILETIME& utc) {
  const std::uint32_t date = dosDateTime >> 16;
  ce::SYSTEMTIME t{};
  // The date's bits 9-15 count years from 1980, bits 5-8 hold the month and bits 0-4 the day. The
  // time's five low bits count two-second steps, so 29 gives 58 seconds.
  t.wYear = static_cast<ce::WORD>((date >> 9) + 1980);
  // The stored month is one too high: its count from 0, as the library has it, is the calendar month.
  t.wMonth = static_cast<ce::WORD>(((date >> 5) & 0x0F) - 1);
  t.wDay = static_cast<ce::WORD>(date & 0x1F);
  t.wHour = static_cast<ce::WORD>((dosDateTime >> 11) & 0x1F);
  t.wMinute = static_cast<ce::WORD>((dosDateTime >> 5) & 0x3F);
  t.wSecond = static_cast<ce::WORD>(2 * (dosDateTime & 0x1F));
  ce::FILETIME local{};
  // Both conversions must succeed; an invalid day or month fails the first one.
  return ce::SystemTimeToFileTime(&t, &local) && ce::LocalFileTimeToFileTime(&local, &utc);
}

}  // namespace zip::detail
