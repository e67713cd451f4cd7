/*
 * Lists a directory's entries matching a pattern, skipping "." and "..": one found record is kept
 * ahead in data_, and Next copies it into entry_ before fetching the following one.
 */
#include "OrvaUtils/WindowsDirectoryIterator.h"

#include <algorithm>

#include "OrvaUtils/FileSystemException.h"
#include "OrvaUtils/WindowsFileSystem.h"

namespace OrvaUtils::IO {

namespace {

bool IsDots(const wchar_t* name) {
  return (name[0] == L'.' && name[1] == 0) || (name[0] == L'.' && name[1] == L'.' && name[2] == 0);
}

}  // namespace

WindowsDirectoryIterator::WindowsDirectoryIterator(const std::wstring& directory, const std::wstring& pattern) {
  std::wstring query;
  WindowsFileSystem().Combine(query, directory, pattern);
  find_.reset(ce::FindFirstFileW(query.c_str(), &data_));
  // No match leaves hasCurrent_ false, so the first Next throws.
  hasCurrent_ = static_cast<bool>(find_);
  SkipDots();
}

DirectoryEntry& WindowsDirectoryIterator::Next() {
  if (!hasCurrent_) throw FileSystemException(L"No more directory entries");
  const wchar_t* name = data_.cFileName;
  // The copy stops at the first NUL or at MAX_PATH characters.
  entry_.name.assign(name, std::find(name, name + ce::MAX_PATH, L'\0'));
  entry_.isFile = (data_.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) == 0;
  Advance();
  SkipDots();
  // entry_ is reused, so the returned reference is overwritten by the next call.
  return entry_;
}

void WindowsDirectoryIterator::Advance() {
  hasCurrent_ = ce::FindNextFileW(find_.get(), &data_) != ce::FALSE;
}

void WindowsDirectoryIterator::SkipDots() {
  while (hasCurrent_ && IsDots(data_.cFileName)) Advance();
}

}  // namespace OrvaUtils::IO
