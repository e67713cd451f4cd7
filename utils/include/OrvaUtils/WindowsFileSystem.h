// The file system on the platform's file calls.
#pragma once

#include "OrvaUtils/IFileSystem.h"

namespace OrvaUtils::IO {

// Implements the IFileSystem primitives on the platform's file calls. The composite operations
// (RenameToFreeName, DeleteTree, CopyDirectory and the rest) are built only on these overrides,
// and IFileSystem::Create returns this class as the default instance. Separator is the backslash:
// RenameToFreeName uses it to join folder and prefix, and IsInsideDirectory requires that a
// contained path continue with it right after its parent. Creating, copying, moving and deleting
// report success as bool rather than throwing.
class WindowsFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::wstring& path) override;
  bool DirectoryExists(const std::wstring& path) override;
  wchar_t Separator() const override { return L'\\'; }
  void Normalize(std::wstring& out, const std::wstring& path) const override;
  void Combine(std::wstring& out, const std::wstring& first, const std::wstring& second) const override;
  void GetDirectoryName(std::wstring& out, const std::wstring& path) const override;
  void GetFileName(std::wstring& out, const std::wstring& path, const std::wstring& suffix) const override;
  void NormalizeSeparators(std::wstring& out, const std::wstring& path) const override;
  bool CreateDirectory(const std::wstring& path) override;
  bool CreateDirectories(const std::wstring& path) override;
  bool IsInside(const std::wstring& parent, const std::wstring& path) const override;
  void CreateDirectoryIterator(std::unique_ptr<DirectoryIterator>& out, const std::wstring& directory,
                               const std::wstring& pattern) override;
  bool CopyFile(const std::wstring& source, const std::wstring& target, bool overwrite) override;
  bool CopyReplacing(const std::wstring& source, const std::wstring& target, bool overwrite) override;
  bool MoveFile(const std::wstring& source, const std::wstring& target) override;
  bool DeleteFile(const std::wstring& path) override;
  bool RemoveDirectory(const std::wstring& path) override;
  bool CreateShortcut(const std::wstring& linkPath, const std::wstring& target,
                      const std::wstring& arguments) override;
};

}  // namespace OrvaUtils::IO
