// The HMI projects component "CastrelHMIProjects": the runtime's projects on the panel (each a folder
// holding a project file), its boot file, the custom fonts copied into the system folder at start and
// the registry values of the web server and of font linking. A restore stops the running runtime;
// the project files are written back when the repository closes, after every component.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "applications/HmiExceptions.h"
#include "applications/RestoreArea.h"
#include "repository/ComponentCommon.h"

namespace repository {

// The boot file of the brand word ("TEV", anything else the maker's brand) for the platform kind;
// CastrelHmiProjectsException "Unexpected platform" for a kind other than 1 and 2.
std::wstring HmiBootFilePath(int platformKind, const std::wstring& brandWord);
// The path below the root ("\Backup\Panel7\MMCMemory\Line1" -> "\MMCMemory\Line1"); unchanged for
// the root "\" or a path not longer than the root.
std::wstring RelativeToRoot(const std::wstring& root, const std::wstring& path);
// The folder holds a "*.hmiprj" or "*.vlshmiprj" file.
bool HasHmiProjectFile(const std::wstring& folder);
// The name of the folder's first project file up to its first point; CastrelHmiProjectsException
// "Unexpected error" when it holds none.
std::wstring HmiProjectName(const std::wstring& folder);
bool IsOnMemoryCard(const std::wstring& path);
// The project sub-folders saved whole (compared without regard to case).
const std::vector<std::wstring>& HmiProjectDataFolders();

class CastrelHmiProjects : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 1;
  // A project: name and folder.
  using Project = std::pair<std::wstring, std::wstring>;

  explicit CastrelHmiProjects(ComponentRepository& repository);

  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  std::int32_t CheckCompatibility() override { return compatibility_; }
  std::wstring GetDetailsText() override;

  const std::vector<Project>& Projects() const { return projects_; }
  const std::vector<std::wstring>& CustomFonts() const { return customFonts_; }
  // "TEV" or "ORVA".
  const std::wstring& BrandWord() const { return brand_; }

  // The keys, folders and files a restore of the stored content writes (after Describe).
  RestoreArea GetRestoreArea() const;
  // GetRestoreArea of the stored content, after the checks the restore makes first.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void ReadParameters();
  void ApplyDefaults();
  void Scan(ComponentRegistry& registry, ComponentXml& xml);
  void ScanProjects(int platformKind);
  void ScanFolder(const std::wstring& folder);
  bool IsUnrestorableFolder(const std::wstring& folder) const;
  void DetectBootFile(int platformKind);
  void CollectCustomFonts();
  void WriteXml(ComponentXml& xml, int platformKind);
  void AddFiles(ComponentFiles& files, int platformKind);
  void AddProjectFiles(ComponentFiles& files, const Project& project, std::vector<std::wstring>& added);
  void AddRegistryValues(ComponentRegistry& registry);
  void ReadXml(ComponentXml& xml);
  // CastrelHmiProjectsException "Unsafe custom font path '<path>'" for a stored font that is not a
  // ".ttc" file of the panel's custom font folder.
  void CheckCustomFonts() const;
  void SetDisplayName();
  void StopRuntime();
  void StartAgain();
  void RestoreFiles(ComponentFiles& files);
  void DeleteCompiledScreens();

  std::vector<Project> projects_;
  std::vector<std::wstring> customFonts_;
  bool bootFile_ = false;
  std::wstring brand_;
  std::int32_t compatibility_ = 0;
  ComponentRepository* repository_;
  std::wstring rootDir_;
  std::wstring platform_;
  // The runtime (its program's path) and the upload server the restore stopped, to start again.
  std::wstring stoppedRuntime_;
  bool uploadServerStopped_ = false;
};

}  // namespace repository
