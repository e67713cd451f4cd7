// The CODESYS component "CoDeSys": backs up the installed CODESYS runtime (its program folder, its
// retentive data on the internal flash, its launcher's registry key) and restores it: the running
// runtime and launcher are stopped, the files and the key written back, the start-up entry
// replaced and what ran started again. Where the runtime lies and how it starts differs by platform kind (CodesysInstallation,
// CodesysAutorun).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "applications/CoDeSysException.h"
#include "applications/CodesysAutorun.h"
#include "applications/CodesysInstallation.h"
#include "applications/CodesysRuntimeStopper.h"
#include "applications/RestoreArea.h"
#include "repository/ComponentCommon.h"

namespace repository {

// The retentive data of the runtime on the internal flash.
inline const wchar_t* const kCodesysRetentiveFolder = L"\\NANDFlash\\CoDeSys3";
// The launcher's settings.
inline const wchar_t* const kCodesysLauncherKey = L"HKEY_LOCAL_MACHINE\\Software\\ORVA\\Runlatch";

class CoDeSys : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 1;

  explicit CoDeSys(ComponentRepository& repository);

  bool IsAvailable() override;
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  std::wstring GetInstallationPath() override { return installPath_; }
  std::uint64_t GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) override;

  // The keys and folders a restore writes, as Describe and the parameters set so far determine them.
  RestoreArea GetRestoreArea() const;
  // GetRestoreArea, after the checks the restore makes before its first write.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void ReadParameters();
  void ApplyDefaults();
  void CreatePlatformObjects();
  void CheckInstallPath() const;
  void ReadInstalledVersion();
  void WriteXml(ComponentXml& xml);
  void AddFiles(ComponentFiles& files);
  void AddLauncherKey(ComponentRegistry& registry);
  void ReadInstallPath(ComponentXml& xml);
  void ReadRestoreParameters();
  void CheckRestore(ComponentXml& xml);
  void StartRestore(ComponentFiles& files, ComponentXml& xml, bool withFiles);
  void CheckStoredFiles(ComponentFiles& files);
  void RestartRuntime();
  void ReplaceAutorun();
  int PlatformKind() const;

  std::wstring platform_;
  std::wstring sourceDir_;
  std::uint32_t version_ = 0;
  std::wstring displayVersion_;
  bool samePlatform_ = false;
  std::wstring installPath_;
  ComponentRepository* repository_;
  std::unique_ptr<ICodesysInstallation> installation_;
  std::unique_ptr<ICodesysAutorun> autorun_;
  std::unique_ptr<CodesysRuntimeStopper> stopper_;
  bool wasRunning_ = false;
  bool cloneRestore_ = false;  // the area is declared for a clone restore
};

}  // namespace repository
