// The panel's file systems in a clone: "\MMCMemory", "\NANDFlash" and, when asked for, "\SDMemory".
// A clone restore empties the two fixed trees (keeping the paths to ignore); the files resource
// writes the stored trees back when the repository closes.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "OrvaUtils/DirectoryIterator.h"
#include "OrvaUtils/Iterator.h"
#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class FileSystemException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

using IgnoreSet = std::set<std::wstring, OrvaUtils::CStringILess>;

// The files below a root, depth first (the folder found last is entered first), never entering an
// ignored path; a path is ignored when it equals a member apart from case.
class SubPathsIterator : public OrvaUtils::Iterator<std::wstring> {
 public:
  SubPathsIterator(const std::wstring& root, const IgnoreSet& ignore);
  bool HasNext() const override { return hasCurrent_; }
  std::wstring& Next() override;

 private:
  void Advance();

  const IgnoreSet& ignore_;
  std::vector<std::wstring> folders_;
  std::wstring folder_;
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> listing_;
  std::wstring current_;
  std::wstring returned_;
  bool hasCurrent_ = false;
};

class FileSystemImpl {
 public:
  virtual ~FileSystemImpl() = default;
  virtual void AddIgnorePath(const std::wstring& path) { ignore_.push_back(path); }

 protected:
  std::vector<std::wstring> ignore_;
  // Folders in which a file could only be moved aside.
  std::set<std::wstring> leftovers_;
};

class ComponentFiles;

class FileSystemImplARM : public FileSystemImpl {
 public:
  FileSystemImplARM(ComponentFiles& files, bool cloneSd, ComponentRepository& repository);

  // Collects the trees (or, with paths to ignore, every file outside them) for the repository.
  void Backup();
  // Empties "\MMCMemory" and "\NANDFlash" apart from the ignored paths, registers the stored trees
  // and the clean-up directories.
  void Restore();

 private:
  IgnoreSet IgnoreSetOf() const;
  void Clean(const std::wstring& root, const IgnoreSet& ignore);
  void RemoveEmptiedFolders(const std::wstring& folder, const IgnoreSet& ignore);

  ComponentFiles& files_;
  bool cloneSd_;
  ComponentRepository& repository_;
};

class FileSystem : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 1;

  explicit FileSystem(ComponentRepository& repository);

  // A clone-only component: both throw ComponentException "Operation not implemented".
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  // A clone restore only: "\MMCMemory" and "\NANDFlash", emptied and written back, and "\SDMemory"
  // when the clone holds it; the paths to ignore are kept. The checks of the restore come first.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;
  // 0 when stored on this platform, 4 otherwise (set by Describe).
  std::int32_t CheckCompatibility() override { return compatibility_; }

  [[noreturn]] static void ThrowNotImplemented();

 private:
  // The checks a clone restore makes before it cleans anything; the stored "HaveSD".
  bool CheckRestorable(ComponentXml& xml);
  std::vector<std::wstring> IgnoredOnRestore();

  bool cloneSd_ = false;
  std::vector<std::wstring> ignorePaths_;
  std::int32_t compatibility_ = 0;
  ComponentRepository* repository_;
};

}  // namespace repository
