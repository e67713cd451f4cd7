// The files resource on both sides.
#pragma once

#include <set>

#include "repository/ComponentFiles.h"
#include "repository/PathTree.h"
#include "repository/Resource.h"

namespace zip {
class ZipReader;
class ZipWriter;
}  // namespace zip

namespace repository {

class ComponentArea;

// Every operation refuses by default; each side allows its own.
class FilesCommon : public ComponentFiles, public Resource {
 public:
  void AddFileSystemPath(const std::wstring& name, const std::wstring& source) override;
  void CollectFileSystemPath(const std::wstring& path) override;
  void RestoreFileSystemPath(const std::wstring& path) override;
  void RestoreOptionalFileSystemPath(const std::wstring& path) override;
  void Exclude(const std::wstring& path) override;
  void ReadComponentBuffer(std::vector<std::uint8_t>& out, const std::wstring& subPath) override;
  void ExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) override;
  bool TryExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) override;
  void AddComponentBuffer(const std::wstring& subPath, const std::vector<std::uint8_t>& bytes) override;
  void AddComponentPath(const std::wstring& subPath, const std::wstring& source) override;
  void AddComponentStream(const std::wstring& subPath, std::uint64_t size,
                          const std::function<void(const Sink&)>& produce) override;
  void ReadComponentStream(const std::wstring& subPath, const Sink& sink) override;
  void UnlockFlash() override;
  void GetSubPaths(std::vector<std::wstring>& out, const std::wstring& subPath) override;
  std::uint64_t GetComponentSize(const std::wstring& subPath) override;

  // "FILESYSTEM" joined with the panel path.
  static std::wstring FileSystemEntry(const std::wstring& path);
  const PathTree& Paths() const { return paths_; }

 protected:
  // The component's folder, or the folder joined with the sub-path.
  std::wstring ComponentEntry(const std::wstring& subPath) const;

  PathTree paths_;
  std::wstring component_;
};

class FilesBackup : public FilesCommon {
 public:
  explicit FilesBackup(zip::ZipWriter& writer);

  void BeginRepository() override {}
  // Writes every collected path into the archive.
  void EndRepository() override;
  void BeginComponent(const std::wstring& name) override { component_ = name; }
  // The component's files are in the archive once its call is over (they are deflated side by
  // side while it runs): a failure to read one fails the component.
  void EndComponent() override;

  void AddFileSystemPath(const std::wstring& name, const std::wstring& source) override;
  void CollectFileSystemPath(const std::wstring& path) override;
  void AddComponentBuffer(const std::wstring& subPath, const std::vector<std::uint8_t>& bytes) override;
  void AddComponentPath(const std::wstring& subPath, const std::wstring& source) override;
  void AddComponentStream(const std::wstring& subPath, std::uint64_t size,
                          const std::function<void(const Sink&)>& produce) override;

 private:
  zip::ZipWriter& writer_;
};

class FilesRestore : public FilesCommon {
 public:
  explicit FilesRestore(zip::ZipReader& reader);
  ~FilesRestore() override;

  void BeginRepository() override {}
  // Restores every collected path; a missing optional path is skipped, any other failure passes.
  void EndRepository() override;
  void BeginComponent(const std::wstring& name) override {
    component_ = name;
    area_ = nullptr;
  }
  void EndComponent() override {
    component_.clear();
    area_ = nullptr;
  }
  // The area of the component in progress, until EndComponent: extractions and restored panel
  // paths must lie inside it; without an area nothing is written.
  void SetArea(const ComponentArea* area) { area_ = area; }

  void RestoreFileSystemPath(const std::wstring& path) override;
  void RestoreOptionalFileSystemPath(const std::wstring& path) override;
  void Exclude(const std::wstring& path) override;
  void ReadComponentBuffer(std::vector<std::uint8_t>& out, const std::wstring& subPath) override;
  void ReadComponentStream(const std::wstring& subPath, const Sink& sink) override;
  void ExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) override;
  bool TryExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) override;
  void UnlockFlash() override;
  void GetSubPaths(std::vector<std::wstring>& out, const std::wstring& subPath) override;
  std::uint64_t GetComponentSize(const std::wstring& subPath) override;

 private:
  // ResourceException naming the path when it lies outside the area.
  void RequireInArea(const std::wstring& path) const;

  zip::ZipReader& reader_;
  bool flashUnlocked_ = false;
  std::set<std::wstring> optional_;
  const ComponentArea* area_ = nullptr;
};

}  // namespace repository
