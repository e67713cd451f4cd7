/*
 * Path string helpers for backslash-separated paths, plus thin wrappers over ce file and shell
 * calls that report success as bool. Normalize feeds IsInside, DirectoryExists drives
 * CreateDirectories, and CreateDirectoryIterator hands out WindowsDirectoryIterator objects.
 */
#include "OrvaUtils/WindowsFileSystem.h"

#include <string>

#include "OrvaUtils/Logger.h"
#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/WindowsDirectoryIterator.h"
#include "ce/file.h"
#include "ce/shell.h"

namespace OrvaUtils::IO {

namespace {

constexpr wchar_t kSep = L'\\';

ce::DWORD Attributes(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()); }

}  // namespace

// A missing path gives INVALID_FILE_ATTRIBUTES, so both this and DirectoryExists answer false.
bool WindowsFileSystem::FileExists(const std::wstring& path) {
  ce::DWORD a = Attributes(path);
  return a != ce::INVALID_FILE_ATTRIBUTES && (a & ce::FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WindowsFileSystem::DirectoryExists(const std::wstring& path) {
  ce::DWORD a = Attributes(path);
  return a != ce::INVALID_FILE_ATTRIBUTES && (a & ce::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void WindowsFileSystem::Normalize(std::wstring& out, const std::wstring& path) const {
  std::size_t last = path.find_last_not_of(kSep);
  std::wstring result;
  if (last != std::wstring::npos) {
    result.reserve(last + 1);
    for (std::size_t i = 0; i <= last; ++i) {
      if (path[i] == kSep && !result.empty() && result.back() == kSep) continue;
      result += path[i];
    }
  }
  out = std::move(result);
}

// Joins with exactly one separator and drops leading separators of second, so a and \b give a\b;
// an empty first gives just b, an empty second gives a\.
void WindowsFileSystem::Combine(std::wstring& out, const std::wstring& first, const std::wstring& second) const {
  std::wstring result = first;
  if (!result.empty() && result.back() != kSep) result += kSep;
  std::size_t start = second.find_first_not_of(kSep);
  if (start != std::wstring::npos) result.append(second, start, std::wstring::npos);
  out = std::move(result);
}

// No separator gives empty; \x.txt gives empty too, as the part before the root separator.
void WindowsFileSystem::GetDirectoryName(std::wstring& out, const std::wstring& path) const {
  std::size_t pos = path.rfind(kSep);
  out = pos == std::wstring::npos ? std::wstring() : path.substr(0, pos);
}

// The suffix is cut only on a case-sensitive match at the end: \d\x.exe with .exe gives x.
void WindowsFileSystem::GetFileName(std::wstring& out, const std::wstring& path, const std::wstring& suffix) const {
  std::size_t pos = path.rfind(kSep);
  std::wstring name = pos == std::wstring::npos ? path : path.substr(pos + 1);
  if (!suffix.empty() && name.size() >= suffix.size() &&
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
    name.resize(name.size() - suffix.size());
  out = std::move(name);
}

void WindowsFileSystem::NormalizeSeparators(std::wstring& out, const std::wstring& path) const {
  std::wstring result = path;
  for (wchar_t& c : result)
    if (c == L'/') c = kSep;
  out = std::move(result);
}

bool WindowsFileSystem::CreateDirectory(const std::wstring& path) {
  return ce::CreateDirectoryW(path.c_str(), nullptr) != ce::FALSE;
}

// Walks each prefix ending before a separator, then the whole path, creating what is missing and
// stopping at the first failure: \a\b tries \a, then \a\b. Starting at 1 keeps a leading separator
// from producing an empty prefix.
bool WindowsFileSystem::CreateDirectories(const std::wstring& path) {
  const std::wstring copy = path;
  bool result = false;
  for (std::size_t i = 1; i <= copy.size(); ++i) {
    if (i < copy.size() && copy[i] != kSep) continue;
    std::wstring prefix = copy.substr(0, i);
    if (DirectoryExists(prefix)) continue;
    result = CreateDirectory(prefix);
    if (!result) break;
  }
  return result;
}

// Compares the normalized forms case-insensitively as a prefix; an empty parent holds every path.
bool WindowsFileSystem::IsInside(const std::wstring& parent, const std::wstring& path) const {
  std::wstring p, c;
  Normalize(p, parent);
  Normalize(c, path);
  if (p.size() > c.size()) return false;
  if (p.empty()) return true;
  return EqualsNoCase(std::wstring_view(c).substr(0, p.size()), p);
}

void WindowsFileSystem::CreateDirectoryIterator(std::unique_ptr<DirectoryIterator>& out,
                                                const std::wstring& directory, const std::wstring& pattern) {
  out = std::make_unique<WindowsDirectoryIterator>(directory, pattern);
}

bool WindowsFileSystem::CopyFile(const std::wstring& source, const std::wstring& target, bool overwrite) {
  // CopyFileW's third argument means fail-if-exists, so overwrite is inverted.
  return ce::CopyFileW(source.c_str(), target.c_str(), overwrite ? ce::FALSE : ce::TRUE) != ce::FALSE;
}

bool WindowsFileSystem::CopyReplacing(const std::wstring& source, const std::wstring& target, bool overwrite) {
  if (FileExists(target)) {
    // An existing target is only replaced when overwrite is set and the source exists.
    if (!overwrite || !FileExists(source)) return false;
  }
  return ReplaceKeepingOld(target, [&] {
    return ce::CopyFileW(source.c_str(), target.c_str(), overwrite ? ce::FALSE : ce::TRUE) != ce::FALSE;
  });
}

bool WindowsFileSystem::MoveFile(const std::wstring& source, const std::wstring& target) {
  return ce::MoveFileW(source.c_str(), target.c_str()) != ce::FALSE;
}

bool WindowsFileSystem::DeleteFile(const std::wstring& path) {
  Logger& log = Logger::Instance();
  if (log.IsEnabled() && log.level >= 3) log.Write(L"Deleting file " + path, 3);
  ce::DWORD a = Attributes(path);
  // DeleteFileW refuses read-only files, so that attribute is cleared first.
  if (a != ce::INVALID_FILE_ATTRIBUTES && (a & ce::FILE_ATTRIBUTE_READONLY) != 0)
    ce::SetFileAttributesW(path.c_str(), a & ~ce::FILE_ATTRIBUTE_READONLY);
  return ce::DeleteFileW(path.c_str()) != ce::FALSE;
}

bool WindowsFileSystem::RemoveDirectory(const std::wstring& path) {
  return ce::RemoveDirectoryW(path.c_str()) != ce::FALSE;
}

bool WindowsFileSystem::CreateShortcut(const std::wstring& linkPath, const std::wstring& target,
                                       const std::wstring& arguments) {
  // The target is quoted unless it already starts with a quote: \a b.exe with -x gives "\a b.exe"
  // -x.
  std::wstring command = !target.empty() && target.front() == L'"' ? target : L"\"" + target + L"\"";
  if (!arguments.empty()) command += L" " + arguments;
  // SHCreateShortcut takes non-const buffers, hence the copies.
  std::wstring link = linkPath;
  return ce::SHCreateShortcut(link.data(), command.data()) != ce::FALSE;
}

}  // namespace OrvaUtils::IO
