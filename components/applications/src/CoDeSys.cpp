#include "applications/CoDeSys.h"

#include <vector>

#include "HmiNames.h"
#include "InstallPath.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "ProgramControl.h"
#include "Support.h"
#include "repository/TempDirectory.h"
#include "applications/InstalledProgram.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"
#include "repository/PanelPlaces.h"
#include "repository/Version.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

const wchar_t* const kCodesysProgramFolder = L"CoDeSys3";
const wchar_t* const kRetentiveFolder = L"Retentive";
const wchar_t* const kLauncherSubKey = L"Software\\ORVA\\Runlatch";
const char* const kCodesysOriginalPath = "OriginalInstallationPath";

}  // namespace

CoDeSys::CoDeSys(ComponentRepository& repository) : ComponentCommon(L"CoDeSys", kVersion), repository_(&repository) {}

int CoDeSys::PlatformKind() const {
  return platform_.empty() ? PanelKind() : OrvaUtils::PlatformKindFromNameW(platform_);
}

bool CoDeSys::IsAvailable() {
  try {
    return !FindCodesysInstallPath().empty();
  } catch (...) {
    return false;
  }
}

// ---- Backup ----------------------------------------------------------------------------------

void CoDeSys::ReadParameters() {
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
  ComponentHelpers::GetParameter(*this, L"SourceDir", sourceDir_);
  std::int32_t version = 0;
  if (ComponentHelpers::GetParameterInt(*this, L"Version", version)) version_ = static_cast<std::uint32_t>(version);
  ComponentHelpers::GetParameter(*this, L"DisplayVersion", displayVersion_);
}

void CoDeSys::ApplyDefaults() {
  if (platform_.empty()) platform_ = OrvaUtils::PlatformKindNameW(PanelKind());
  samePlatform_ = PlatformKind() == PanelKind();
  if (sourceDir_.empty()) sourceDir_ = FindCodesysInstallPath();
  if (displayVersion_.empty()) displayVersion_ = L"<unknown>";
}

void CoDeSys::CreatePlatformObjects() {
  const int kind = PlatformKind();
  installation_ = CreateCodesysInstallation(kind);
  autorun_ = CreateCodesysAutorun(kind);
  stopper_ = std::make_unique<CodesysRuntimeStopper>(installation_.get());
}

void CoDeSys::CheckInstallPath() const {
  if (!installation_->ContainsMainExe(sourceDir_)) throw CoDeSysException(L"CoDeSys install path not found");
}

void CoDeSys::ReadInstalledVersion() {
  // No readable version: the given (or unknown) version stays.
  InstalledProgram(sourceDir_, installation_->GetMainExeName()).ReadVersion(version_, displayVersion_);
}

void CoDeSys::WriteXml(ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  ComponentHelpers::GetOrCreateParameters(xml);
  if (samePlatform_) ComponentHelpers::SetParameterAttribute(xml, kCodesysOriginalPath, sourceDir_);
  ComponentHelpers::WriteDistribution(
      xml, DistributionInfo(displayVersion_, version_, static_cast<std::uint32_t>(PlatformKind()), 0));
}

void CoDeSys::AddFiles(ComponentFiles& files) {
  files.AddComponentPath(Combine(platform_, kCodesysProgramFolder), sourceDir_);
  if (Fs().DirectoryExists(kCodesysRetentiveFolder))
    files.AddComponentPath(Combine(platform_, kRetentiveFolder), kCodesysRetentiveFolder);
}

void CoDeSys::AddLauncherKey(ComponentRegistry& registry) {
  if (reg::KeyExists(ce::HKEY_LOCAL_MACHINE, kLauncherSubKey)) registry.AddKey(kCodesysLauncherKey);
}

void CoDeSys::Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  CreatePlatformObjects();
  CheckInstallPath();
  if (version_ == 0) ReadInstalledVersion();
  WriteXml(xml);
  AddFiles(files);
  AddLauncherKey(registry);
}

void CoDeSys::BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  CreatePlatformObjects();
  CheckInstallPath();
  if (version_ == 0) ReadInstalledVersion();
  WriteXml(xml);
  AddLauncherKey(registry);
  if (samePlatform_) CarryInClone(files, sourceDir_);
}

// ---- Description and restore ---------------------------------------------------------------------

void CoDeSys::ReadInstallPath(ComponentXml& xml) {
  try {
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
  } catch (const OrvaUtils::Exception&) {
    installPath_ = installation_->GetDefaultDirectory();
  }
}

void CoDeSys::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CreatePlatformObjects();
  ReadInstallPath(xml);
  // A stored folder that could never be installed into marks the repository as damaged.
  RefuseUnsafeFolder<CoDeSysException>(installPath_, InstallPathProblem(installPath_));
  ComponentHelpers::ReadDistributions(*this, xml);
  displayName_ = L"CoDeSys";
}

void CoDeSys::ReadRestoreParameters() { ComponentHelpers::GetParameter(*this, L"DestinationDir", installPath_); }

// The checks of both restores, made again before each restore starts: nothing is written in them.
void CoDeSys::CheckRestore(ComponentXml& xml) {
  ReadRestoreParameters();
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  const int kind = PanelKind();
  platform_ = OrvaUtils::PlatformKindNameW(kind);
  if (kind == 3 || kind == 4) throw CoDeSysException(L"Restore on Win32 not supported");
  if (!ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(kind)))
    throw CoDeSysException(L"Cannot find a compatible distribution");
  CreatePlatformObjects();
  if (installPath_.empty()) ReadInstallPath(xml);
  RefuseUnsafeFolder<CoDeSysException>(installPath_, InstallPathProblem(installPath_));
}

void CoDeSys::CheckStoredFiles(ComponentFiles& files) {
  std::vector<std::wstring> stored;
  files.GetSubPaths(stored, Combine(platform_, kCodesysProgramFolder));
  if (stored.empty()) throw CoDeSysException(L"The repository holds no CoDeSys program files for " + platform_);
}

// The checks, then the runtime is stopped: nothing is written before.
void CoDeSys::StartRestore(ComponentFiles& files, ComponentXml& xml, bool withFiles) {
  CheckRestore(xml);
  if (withFiles) CheckStoredFiles(files);
  wasRunning_ = stopper_->Stop();
}

// What the restore stopped runs again: the launcher when the folder has one, else the runtime.
void CoDeSys::RestartRuntime() {
  if (!wasRunning_) return;
  std::wstring program = Combine(installPath_, installation_->GetMainExeName());
  try {
    const std::wstring launcher = Combine(installPath_, installation_->GetLauncherExeName());
    if (Fs().FileExists(launcher)) program = launcher;
  } catch (const CoDeSysException&) {
    // The X86 layout has no launcher.
  }
  if (!StartProgram(program)) repository_->RequireReboot();
}

void CoDeSys::ReplaceAutorun() {
  if (autorun_->IsPresent()) autorun_->Remove();
  autorun_->Install(installPath_);
}

void CoDeSys::Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  CheckRestore(xml);
  CheckStoredFiles(files);
  // The old folder an earlier run moved aside for its new one comes back first.
  PutBackEarlierFolder(installPath_);
  // Built beside the installed folder while the runtime still runs: the stored files over a copy of
  // it, so that what the repository does not hold stays. A failure up to the swap leaves the old
  // folder whole.
  StagedFolder staged(installPath_, true);
  files.ExtractComponentPath(staged.Path(), Combine(platform_, kCodesysProgramFolder));
  wasRunning_ = stopper_->Stop();
  try {
    staged.SwapIn();
    files.TryExtractComponentPath(kCodesysRetentiveFolder, Combine(platform_, kRetentiveFolder));
    registry.RestoreAll();
    ReplaceAutorun();
  } catch (...) {
    // What the restore stopped runs again from the folder in place, old or new, both whole; when it
    // cannot start, the failed restore asks for the boot that starts it.
    RestartRuntime();
    throw;
  }
  repository_->AddCleanupDirectory(installPath_);
  RestartRuntime();
}

void CoDeSys::RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  // The clone's file-system data brings the program files.
  StartRestore(files, xml, false);
  RestoreCarriedFolder(files, installPath_);
  registry.RestoreAll();
  repository_->AddCleanupDirectory(installPath_);
}

std::uint64_t CoDeSys::GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) {
  const int kind = PanelKind();
  if (kind != 1 && kind != 2) return 0;
  const std::wstring platform = OrvaUtils::PlatformKindNameW(kind);
  std::wstring destination = installPath_;
  ComponentHelpers::GetParameter(*this, L"DestinationDir", destination);
  std::uint64_t size = 0;
  // The new folder is built beside the installed one, from a copy of it: both stay until the swap.
  if (IsOnVolume(destination, volume))
    size += files.GetComponentSize(Combine(platform, kCodesysProgramFolder)) + StagedFolder::CopiedBytes(destination);
  if (IsOnVolume(kCodesysRetentiveFolder, volume)) size += files.GetComponentSize(Combine(platform, kRetentiveFolder));
  return size;
}

void CoDeSys::DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) {
  CheckRestore(xml);
  cloneRestore_ = area.ForClone();
  if (!area.ForClone()) CheckStoredFiles(files);
  DeclareRestoreArea(area, GetRestoreArea());
}

RestoreArea CoDeSys::GetRestoreArea() const {
  RestoreArea area;
  area.registryKeys = {kCodesysLauncherKey};
  std::wstring destination = installPath_;
  ComponentHelpers::GetParameter(*this, L"DestinationDir", destination);
  if (!destination.empty()) area.claimedFolders.push_back(destination);
  area.claimedFolders.push_back(kCodesysRetentiveFolder);
  if (cloneRestore_ && installation_ && !destination.empty())
    DeclareCarriedFolder(area, destination, installation_->GetMainExeName());
  // The start-up entry: boot-launch values on ARM, a shortcut on X86; the one found on the panel is
  // removed first.
  const std::wstring found = autorun_ && autorun_->IsPresent() ? autorun_->GetEntryName() : L"";
  if (PanelKind() == 1) {
    area.AddSystemFile(L"\\Windows\\StartUp\\CoDeSys3.lnk");
    if (!found.empty()) area.AddSystemFile(found);
  } else {
    // The entry starts the launcher, or the runtime where the folder has none, from its own folder.
    std::vector<std::wstring> programs;
    if (installation_) {
      programs.push_back(Combine(destination, installation_->GetMainExeName()));
      try {
        programs.push_back(Combine(destination, installation_->GetLauncherExeName()));
      } catch (const CoDeSysException&) {
        // A layout without a launcher.
      }
    }
    area.bootEntries = {{kCodesysBootEntry, programs}};
    // The entry found is removed with its dependency: one of the boot's, by its number.
    if (const std::optional<BootEntryName> entry = ParseBootEntryName(found); entry && entry->number != kCodesysBootEntry)
      area.bootEntries.push_back({entry->number, programs});
  }
  return area;
}

}  // namespace repository
