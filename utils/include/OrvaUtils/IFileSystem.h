// Every file and directory operation of the system goes through this interface. The primitives are
// implemented by WindowsFileSystem on the platform's file calls; the composite operations (deletes
// that move a locked entry aside to a free "_rm_" name, tree removal, clean-up, directory copy) are
// implemented here once, on top of the primitives only, so any implementation of the primitives gets
// the same behaviour.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "OrvaUtils/DirectoryIterator.h"
#include "OrvaUtils/FileSystemException.h"

namespace OrvaUtils::IO {

// Prefix of the names that entries which could not be deleted are moved aside to.
extern const wchar_t* const kRemovedPrefix;  // "_rm_"

class IFileSystem {
 public:
  virtual ~IFileSystem() = default;

  // The process-wide file system, created on first use. Replace() installs another one (tests);
  // nullptr goes back to the default. The previous replacement is returned; the caller owns both.
  static IFileSystem* Instance();
  static IFileSystem* Replace(IFileSystem* replacement);
  static std::unique_ptr<IFileSystem> Create();

  // ---- Primitives ------------------------------------------------------------------------------
  virtual bool FileExists(const std::wstring& path) = 0;
  virtual bool DirectoryExists(const std::wstring& path) = 0;
  virtual wchar_t Separator() const = 0;
  // Drops trailing separators and collapses runs of them: "\\a\\\b\" -> "\a\b", "\" -> "".
  virtual void Normalize(std::wstring& out, const std::wstring& path) const = 0;
  // first + one separator (none when first is empty or ends with one) + second without its leading
  // separators.
  virtual void Combine(std::wstring& out, const std::wstring& first, const std::wstring& second) const = 0;
  // The text before the last separator; empty when there is none.
  virtual void GetDirectoryName(std::wstring& out, const std::wstring& path) const = 0;
  // The text after the last separator, with suffix removed when the name ends with it exactly.
  virtual void GetFileName(std::wstring& out, const std::wstring& path, const std::wstring& suffix) const = 0;
  // Forward slashes become the separator.
  virtual void NormalizeSeparators(std::wstring& out, const std::wstring& path) const = 0;
  virtual bool CreateDirectory(const std::wstring& path) = 0;
  // Creates every missing directory along the path; the result of the last creation attempted, false
  // when nothing had to be created or a creation failed.
  virtual bool CreateDirectories(const std::wstring& path) = 0;
  // Plain prefix test of the normalised texts, case-insensitive; true for an empty parent. It sees
  // "\a\bc" inside "\a\b": use IsInsideDirectory wherever that would pick the wrong entries.
  virtual bool IsInside(const std::wstring& parent, const std::wstring& path) const = 0;
  virtual void CreateDirectoryIterator(std::unique_ptr<DirectoryIterator>& out, const std::wstring& directory,
                                       const std::wstring& pattern) = 0;
  virtual bool CopyFile(const std::wstring& source, const std::wstring& target, bool overwrite) = 0;
  // Without overwrite an existing target gives false at once; with overwrite an existing target is
  // first deleted or moved aside (DeleteOrRename).
  virtual bool CopyReplacing(const std::wstring& source, const std::wstring& target, bool overwrite) = 0;
  virtual bool MoveFile(const std::wstring& source, const std::wstring& target) = 0;
  // Clears the read-only attribute first.
  virtual bool DeleteFile(const std::wstring& path) = 0;
  // Removes an empty directory.
  virtual bool RemoveDirectory(const std::wstring& path) = 0;
  // Writes a shortcut whose command is the quoted target, then a blank and the arguments when there
  // are any. False when the shortcut could not be written.
  virtual bool CreateShortcut(const std::wstring& linkPath, const std::wstring& target,
                              const std::wstring& arguments) = 0;

  // ---- Composite operations --------------------------------------------------------------------
  // An existing target file is deleted or moved aside first; then the move's result.
  virtual bool MoveReplacing(const std::wstring& source, const std::wstring& target);
  // DeleteOrRename without the new name.
  virtual bool Delete(const std::wstring& path);
  // Deletes the file; when that fails, moves it aside to a free "_rm_" name in its directory and
  // stores that name in newName (untouched otherwise). An entry already named "_rm_…" is never moved
  // again. True when nothing is left at path.
  virtual bool DeleteOrRename(std::wstring& newName, const std::wstring& path);
  // Recursive copy of the entries matching pattern (the pattern filters directories too).
  virtual void CopyDirectory(const std::wstring& destination, const std::wstring& source, bool overwrite,
                             const std::wstring& pattern);
  // RemoveOrRenameDirectory without the new name.
  virtual void Remove(const std::wstring& directory);
  // Empties and removes the directory; when it cannot be removed, moves it aside (unless its name
  // already begins with "_rm_"). newName is where the directory is afterwards.
  virtual void RemoveOrRenameDirectory(std::wstring& newName, const std::wstring& directory);
  // Deletes the direct entries of directory that match pattern, except those whose names match
  // keepPattern; directories go with their whole content. The directory itself stays.
  virtual void DeleteTree(const std::wstring& directory, const std::wstring& pattern,
                          const std::wstring& keepPattern);
  // Removes the "_rm_" entries of one directory; what still cannot go stays for a later clean-up.
  virtual void CleanupDirectory(const std::wstring& directory);

  // ---- Helpers ----------------------------------------------------------------------------------
  // Moves path to the first free name base + prefix + name, base + prefix + n + "_" + name (n = 1,
  // 2 …) in its own directory. True and the new path when the move succeeded.
  bool RenameToFreeName(std::wstring& newPath, const std::wstring& path, const std::wstring& prefix);
  // Like IsInside, but only whole path segments count: "\a\b" and "\a\b\c" are inside "\a\b",
  // "\a\bc" is not. For callers that delete or extract what they find inside.
  bool IsInsideDirectory(const std::wstring& parent, const std::wstring& path) const;

 protected:
  // Puts a new file at target through put() (a copy or a move). An existing target is moved aside
  // first and comes back when put() fails, so a failed replace never loses the file that was there;
  // after a successful put() it is deleted, or stays under its "_rm_" name while in use.
  bool ReplaceKeepingOld(const std::wstring& target, const std::function<bool()>& put);
};

// An empty list matches everything; otherwise any "|"-separated token matches: "*rest" when the path
// ends with rest, any other token when it occurs in the path.
bool MatchesPatternList(const std::wstring& path, const std::wstring& patternList);

// Size of a file in bytes; 0 when it cannot be opened.
std::uint32_t GetFileSize(const std::wstring& path);

// The process's file system, as every part of the system reaches it.
inline IFileSystem& Fs() { return *IFileSystem::Instance(); }

}  // namespace OrvaUtils::IO
