// The HMI runtime component "CastrelHMI": backs up the installed runtime (its program folder, an
// optional driver folder, the MPI libraries it depends on, the web server's root), and restores it
// in place or installs it: the running runtime and its auxiliary programs are stopped, the program
// folder is replaced, the autorun entries and the project-file association written, and the programs
// that ran are started again (a reboot is asked for when one cannot start).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "applications/HmiBrandInfo.h"
#include "applications/HmiExceptions.h"
#include "applications/InstalledProgram.h"
#include "applications/RestoreArea.h"
#include "repository/ComponentCommon.h"

namespace repository {

// Kind 1 "\Windows", kind 2 "\MMCMemory\sys"; CastrelHmiException "Win32 platform not supported"
// for any other kind.
std::wstring GetHmiSystemDirectory(int platformKind);
// The MPI server program of the platform kind; the same exception for other kinds.
std::wstring GetMpiServerExePath(int platformKind);
// The MPI libraries the runtime needs from the system directory, in the order they are saved.
const std::vector<std::wstring>& HmiMpiLibraries();

class CastrelHmi : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 4;

  explicit CastrelHmi(ComponentRepository& repository);

  bool IsAvailable() override;
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  // 0, or 4 when no stored distribution is for this panel's platform kind (set by Describe).
  std::int32_t CheckCompatibility() override { return compatibility_; }
  std::wstring GetInstallationPath() override { return installPath_; }

  // The keys and folders a restore writes, as Describe and the parameters set so far determine them.
  RestoreArea GetRestoreArea() const;
  // GetRestoreArea, after the checks the restore makes first.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void ReadParameters();
  void ApplyDefaults();
  // The runtime's program in the backed-up folder (once the brand is known).
  InstalledProgram MainExe() const;
  void WriteXml(ComponentXml& xml);
  void AddMpiLibraries(ComponentFiles& files);
  void ReadRestoreParameters();
  void StartRestore(ComponentXml& xml);
  // The checks of a restore before anything is stopped or written, the install folder among them
  // (the stored one, or the installation's); installPath_ is that folder afterwards.
  void PrepareRestore(ComponentXml& xml, bool clone);
  void LoadBrandFromXml(ComponentXml& xml);
  void ReadDescription(ComponentXml& xml);
  void RestoreWebServer(ComponentRegistry& registry, ComponentXml& xml);

  std::wstring installPath_;
  bool install_ = true;
  bool cloneRestore_ = false;
  // Not set when "EnableWebServer" is not given: the panel's own setting stays.
  std::optional<bool> enableWebServer_;
  bool samePlatform_ = false;
  std::wstring platform_;
  int platformKind_ = 0;
  std::wstring sourceDir_;
  std::uint32_t version_ = 0;
  std::wstring displayVersion_;
  std::wstring webServerRoot_;
  std::wstring driversDir_;
  std::int32_t compatibility_ = 0;
  ComponentRepository* repository_;
  std::unique_ptr<ICastrelHMIBrandInfo> brand_;
};

}  // namespace repository
