// Directory iterator over the platform's find calls; never hands out "." or "..".
#pragma once

#include <string>

#include "OrvaUtils/DirectoryIterator.h"
#include "ce/file.h"
#include "ce/handle.h"

namespace OrvaUtils::IO {

// Walks one find over the directory and pattern. hasCurrent_ says whether data_ holds an entry not
// yet handed out, so HasNext makes no platform call. Next returns a reference, which callers such
// as DeleteTree copy before asking again.
class WindowsDirectoryIterator : public DirectoryIterator {
 public:
  WindowsDirectoryIterator(const std::wstring& directory, const std::wstring& pattern);
  ~WindowsDirectoryIterator() override = default;
  WindowsDirectoryIterator(const WindowsDirectoryIterator&) = delete;
  WindowsDirectoryIterator& operator=(const WindowsDirectoryIterator&) = delete;

  bool HasNext() const override { return hasCurrent_; }
  DirectoryEntry& Next() override;

 private:
  void Advance();
  void SkipDots();

  ce::UniqueFind find_;
  ce::WIN32_FIND_DATAW data_{};
  bool hasCurrent_ = false;
  DirectoryEntry entry_;
};

}  // namespace OrvaUtils::IO
