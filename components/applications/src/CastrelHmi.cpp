/*
 * Backs up and restores the HMI runtime's program folder, along with the MPI libraries it keeps in
 * the panel's system folder, its drivers folder and its web server registry settings. Backup reads
 * the component parameters and fills in defaults. It then detects the brand from the source folder
 * and records version, brand and distribution in the component XML. Describe and the restore paths
 * read that XML back, and LoadBrandFromXml must run before anything asks brand_ for folders or
 * names. PrepareRestore settles installPath_, which Restore, RestoreFromClone and GetRestoreArea
 * then use, and every folder a restore writes is first passed to Refuse.
 */
#include "applications/CastrelHmi.h"

#include "HmiNames.h"
#include "InstallPath.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/RegistryTree.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "applications/HmiInstallationLocator.h"
#include "applications/HmiInstaller.h"
#include "repository/ComponentArea.h"
#include "applications/MPIServer.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"
#include "repository/StoredValues.h"
#include "repository/Version.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

const wchar_t* const kProgramFolder = L"CastrelHMI";
const wchar_t* const kDriversFolder = L"Drivers";
const char* const kOriginalPath = "OriginalInstallationPath";
const char* const kProductName = "ProductName";
const char* const kWebServerRoot = "WebServerRoot";

// Thrown for any platform kind other than the two the helpers below handle, so callers never
// receive an empty folder or path.
[[noreturn]] void NotSupported() { throw CastrelHmiException(L"Win32 platform not supported"); }

// Refuses through RefuseUnsafeFolder so that the error raised is always a CastrelHmiException.
void Refuse(const std::wstring& path, const std::wstring& problem) { RefuseUnsafeFolder<CastrelHmiException>(path, problem); }

}  // namespace

// This is the folder AddMpiLibraries searches for the MPI libraries and the one GetRestoreArea
// installs them back into.
std::wstring GetHmiSystemDirectory(int platformKind) {
  if (platformKind == 1) return L"\\Windows";
  if (platformKind == 2) return L"\\MMCMemory\\sys";
  NotSupported();
}

// The kind is checked before GetMpiServerDirectory is asked, so an unsupported kind throws here.
// The executable is the first name MpiProgramFiles lists.
std::wstring GetMpiServerExePath(int platformKind) {
  if (platformKind != 1 && platformKind != 2) NotSupported();
  return Combine(GetMpiServerDirectory(platformKind), MpiProgramFiles().front());
}

// The libraries carried with the runtime when no MPI server is installed; the list is built on
// first call and kept for the rest of the process.
const std::vector<std::wstring>& HmiMpiLibraries() {
  static const std::vector<std::wstring> names = {L"MPI_api.dll",        L"MPI_driver.dll", L"MPI_isr.dll",
                                                  L"MpiProtocolMgr.dll", L"gpt_driver.dll", L"gpt_isr.dll"};
  return names;
}

CastrelHmi::CastrelHmi(ComponentRepository& repository)
    : ComponentCommon(L"CastrelHMI", kVersion), repository_(&repository) {}

// ---- Backup ----------------------------------------------------------------------------------

void CastrelHmi::ReadParameters() {
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
  ComponentHelpers::GetParameter(*this, L"SourceDir", sourceDir_);
  std::int32_t version = 0;
  // Only a given Version replaces version_. The signed parameter is cast into the unsigned field,
  // and a version_ still 0 later makes Backup read the version from the executable.
  if (ComponentHelpers::GetParameterInt(*this, L"Version", version)) version_ = static_cast<std::uint32_t>(version);
  ComponentHelpers::GetParameter(*this, L"DisplayVersion", displayVersion_);
  ComponentHelpers::GetParameter(*this, L"WebServerRoot", webServerRoot_);
  ComponentHelpers::GetParameter(*this, L"DriversDir", driversDir_);
}

// After this, platform_ and platformKind_ always agree: with no Platform parameter the panel's own
// kind is used and its name written back into platform_. samePlatform_ decides whether panel-local
// data (original path, system libraries, carried folder) is recorded.
void CastrelHmi::ApplyDefaults() {
  if (platform_.empty()) {
    platformKind_ = PanelKind();
    platform_ = OrvaUtils::PlatformKindNameW(platformKind_);
  } else {
    platformKind_ = OrvaUtils::PlatformKindFromNameW(platform_);
  }
  samePlatform_ = platformKind_ == PanelKind();
  // An empty result means no installation was found, which IsAvailable reports as unavailable.
  if (sourceDir_.empty()) sourceDir_ = FindHmiInstallation(platformKind_);
  if (displayVersion_.empty()) displayVersion_ = L"<unknown>";
}

// Runs the same parameter steps Backup does. The component is available when SourceDir is given or
// an installation for the chosen platform is found.
bool CastrelHmi::IsAvailable() {
  ReadParameters();
  ApplyDefaults();
  return !sourceDir_.empty();
}

// Needs brand_, which Backup and BackupForClone detect from the source folder before calling this.
InstalledProgram CastrelHmi::MainExe() const { return InstalledProgram(sourceDir_, brand_->GetRuntimeExeName()); }

void CastrelHmi::WriteXml(ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  // The original path is written only for a backup of this panel's own platform. When it is
  // absent, ReadDescription falls back to the brand's default install folder.
  if (samePlatform_) ComponentHelpers::SetParameterAttribute(xml, kOriginalPath, sourceDir_);
  ComponentHelpers::SetParameterAttribute(xml, kProductName, brand_->GetProductName());
  ComponentHelpers::WriteDistribution(
      xml, DistributionInfo(displayVersion_, version_, static_cast<std::uint32_t>(platformKind_), 0));
}

// Skipped when the MPI server executable exists or MPI_api.dll is missing from the system folder.
// Otherwise each library found is stored under platform_ joined with the system folder path, and
// missing ones are left out.
void CastrelHmi::AddMpiLibraries(ComponentFiles& files) {
  const std::wstring system = GetHmiSystemDirectory(platformKind_);
  // With the MPI server installed, its own component carries the libraries.
  if (Fs().FileExists(GetMpiServerExePath(platformKind_)) || !Fs().FileExists(Combine(system, L"MPI_api.dll"))) return;
  const std::wstring stored = Combine(platform_, system);
  for (const std::wstring& library : HmiMpiLibraries()) {
    const std::wstring path = Combine(system, library);
    if (Fs().FileExists(path)) files.AddComponentPath(Combine(stored, library), path);
  }
}

// Order matters: the brand must be detected before MainExe is used, and the version must be
// settled before WriteXml records the distribution.
void CastrelHmi::Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  brand_ = DetectHmiBrandOfFolder(sourceDir_, platformKind_);
  MainExe().CheckExists<CastrelHmiException>();
  // No readable version: the given (or unknown) version stays.
  if (version_ == 0) MainExe().ReadVersion(version_, displayVersion_);
  WriteXml(xml);
  files.AddComponentPath(Combine(platform_, kProgramFolder), sourceDir_);
  if (samePlatform_) AddMpiLibraries(files);
  if (!webServerRoot_.empty()) {
    // The backup stores the web server key with a DWORD named A set to 0 and a Default string
    // naming the root. The root also goes into the XML, where RestoreWebServer looks for it.
    const std::wstring key = kLocalMachine + std::wstring(kWebServerKey);
    registry.SetValue(key, std::make_unique<reg::RegDwordLittleEndianValue>(L"A", 0));
    registry.SetValue(key, std::make_unique<reg::RegSzValue>(L"Default", webServerRoot_));
    ComponentHelpers::SetParameterAttribute(xml, kWebServerRoot, webServerRoot_);
  }
  // The drivers folder is stored only when the DriversDir parameter names one.
  if (!driversDir_.empty()) files.AddComponentPath(Combine(platform_, kDriversFolder), driversDir_);
}

// The registry argument is unused. Unlike Backup, the version is always read from the executable,
// overwriting any Version parameter, and the program folder is carried only for a same-platform
// clone.
void CastrelHmi::BackupForClone(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  brand_ = DetectHmiBrandOfFolder(sourceDir_, platformKind_);
  MainExe().CheckExists<CastrelHmiException>();
  MainExe().ReadVersion(version_, displayVersion_);
  WriteXml(xml);
  if (samePlatform_) CarryInClone(files, sourceDir_);
}

// ---- Description and restore ---------------------------------------------------------------------

void CastrelHmi::LoadBrandFromXml(ComponentXml& xml) {
  std::wstring product;
  // The TEV brand is chosen only when the stored product name equals the TEV product name. A
  // missing attribute or any other name gives the ORVA brand, always built for this panel's kind
  // rather than the stored platform.
  const bool tev = ComponentHelpers::GetParameterAttribute(xml, kProductName, product) &&
                   product == TevBrandInfoARM().GetProductName();
  brand_ = CreateHmiBrandInfo(PanelKind(), tev ? kHmiBrandTev : kHmiBrandOrva);
}

// Needs brand_ loaded first, since a backup without an original path takes the brand's default
// install folder instead.
void CastrelHmi::ReadDescription(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  try {
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
  } catch (const OrvaUtils::Exception&) {
    installPath_ = brand_->GetInstallDirectory();
  }
  ComponentHelpers::ReadDistributions(*this, xml);
  ComponentHelpers::GetParameterAttribute(xml, kWebServerRoot, webServerRoot_);
}

void CastrelHmi::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  LoadBrandFromXml(xml);
  ReadDescription(xml);
  // A stored folder that could never be installed into marks the repository as damaged.
  Refuse(installPath_, InstallPathProblem(installPath_));
  // compatibility_ is 0 when a stored distribution matches this panel's kind, and 4 otherwise.
  compatibility_ = ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(PanelKind())) ? 0 : 4;
  displayName_ = brand_->GetProductName();
}

// enableWebServer_ stays unset unless EnableWebServer is given. An empty OperationType keeps
// install_ as it was, and any value other than Install or Restore is refused.
void CastrelHmi::ReadRestoreParameters() {
  bool enable = false;
  if (ComponentHelpers::GetParameterBool(*this, L"EnableWebServer", enable)) enableWebServer_ = enable;
  std::wstring operation;
  ComponentHelpers::GetParameter(*this, L"OperationType", operation);
  if (operation == L"Install")
    install_ = true;
  else if (operation == L"Restore")
    install_ = false;
  else if (!operation.empty())
    throw CastrelHmiException(L"Unexpected value in OperationType parameter");
}

void CastrelHmi::StartRestore(ComponentXml& xml) {
  ReadRestoreParameters();
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  const int kind = PanelKind();
  // Kinds 3 and 4 are refused before the distribution check and before any brand is loaded.
  if (kind == 3 || kind == 4) throw CastrelHmiException(L"Restore on Win32 not supported");
  if (!ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(kind)))
    throw CastrelHmiException(L"Cannot find a compatible distribution");
  LoadBrandFromXml(xml);
}

// installPath_ is settled one of three ways. A clone uses the stored original path. An install
// uses DestinationDir, or else the brand's default folder. A restore uses the stored path and must
// pass the stricter check for a folder that will be emptied.
void CastrelHmi::PrepareRestore(ComponentXml& xml, bool clone) {
  StartRestore(xml);
  cloneRestore_ = clone;
  if (clone) {
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
    Refuse(installPath_, InstallPathProblem(installPath_));
  } else if (install_) {
    std::wstring destination;
    ComponentHelpers::GetParameter(*this, L"DestinationDir", destination);
    installPath_ = destination.empty() ? brand_->GetInstallDirectory() : destination;
    Refuse(installPath_, InstallPathProblem(installPath_));
  } else {
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
    // The folder is emptied: it must be the runtime's own.
    Refuse(installPath_, EmptyingProblem(installPath_, brand_->GetRuntimeExeName(), brand_->GetInstallDirectory()));
  }
}

void CastrelHmi::Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  // PrepareRestore must run first, since the installer is built from installPath_ and brand_.
  PrepareRestore(xml, false);
  // A program the restore stopped and could not start again runs after the reboot.
  HmiInstaller installer(files, installPath_, *brand_, xml.GetComponentVersion());
  try {
    if (!installer.Install(install_)) repository_->RequireReboot();
  } catch (...) {
    // What could not start again starts with the boot the failed restore asks for.
    if (installer.RestartFailed()) repository_->RequireReboot();
    throw;
  }
  // The folder is registered through AddCleanupDirectory only after the install returned without
  // throwing.
  repository_->AddCleanupDirectory(installPath_);
  RestoreWebServer(registry, xml);
}

// Does nothing when the backup stored no web server root. Otherwise the folder is created if
// missing and all stored registry values are written. The optional enable flag then overrides
// IsEnabled, and a reboot is always requested.
void CastrelHmi::RestoreWebServer(ComponentRegistry& registry, ComponentXml& xml) {
  std::wstring root;
  if (!ComponentHelpers::GetParameterAttribute(xml, kWebServerRoot, root)) return;
  if (!Fs().DirectoryExists(root)) Fs().CreateDirectories(root);
  registry.RestoreAll();
  // Without a flag from the caller the panel keeps its own setting.
  if (enableWebServer_) {
    reg::KeyHandle httpd(ce::HKEY_LOCAL_MACHINE, kHttpdKey);
    reg::SetDword(httpd, L"IsEnabled", *enableWebServer_ ? 1 : 0);
  }
  repository_->RequireReboot();
}

// Unlike Restore, this requests no reboot and leaves the registry argument unused. The carried
// folder is put back after the installer's clone step.
void CastrelHmi::RestoreFromClone(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  PrepareRestore(xml, true);
  HmiInstaller(files, installPath_, *brand_, xml.GetComponentVersion()).CloneRestore();
  RestoreCarriedFolder(files, installPath_);
}

void CastrelHmi::DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml& xml) {
  // The clone flag comes from the area, so installPath_ matches the folder that Restore or
  // RestoreFromClone would write.
  PrepareRestore(xml, area.ForClone());
  const std::wstring served = ServedFolderProblem(webServerRoot_);
  // An unsafe web server root refuses the whole declaration before any area entry is made.
  if (!served.empty()) throw CastrelHmiException(L"Unsafe web server root '" + webServerRoot_ + L"': " + served);
  DeclareRestoreArea(area, GetRestoreArea());
}

RestoreArea CastrelHmi::GetRestoreArea() const {
  RestoreArea area;
  if (!webServerRoot_.empty()) {
    area.registryKeys.push_back(kLocalMachine + std::wstring(kWebServerKey));
    area.registryValues.push_back({kLocalMachine + std::wstring(kHttpdKey), L"IsEnabled"});
    area.claimedFolders.push_back(webServerRoot_);
  }
  // Its boot entries name its programs: without a brand it has none to write.
  if (!brand_) return area;
  area.registryKeys.push_back(kClassesRoot + DocumentTypeKey(*brand_));
  area.registryKeys.push_back(kClassesRoot + ExtensionKey(*brand_));
  // The folder the parameters set so far lead to: an installation's, or the stored one.
  std::wstring operation, destination;
  ComponentHelpers::GetParameter(*this, L"OperationType", operation);
  ComponentHelpers::GetParameter(*this, L"DestinationDir", destination);
  // The parameters are read again so the folder matches the restore about to run. For example,
  // OperationType Install with no DestinationDir gives the brand's default folder, while no
  // OperationType falls back on install_.
  const bool install = operation == L"Install" || (operation.empty() && install_);
  const std::wstring folder = install ? (destination.empty() ? brand_->GetInstallDirectory() : destination) : installPath_;
  // The boot starts the runtime and its upload server from the folder they are installed in.
  area.bootEntries = {{80, {Combine(folder, brand_->GetRuntimeExeName())}}, {90, {Combine(folder, kUploadServerExe)}}};
  const int kind = PanelKind();
  // A clone's file system brings the program files: nothing is extracted.
  if (cloneRestore_ || (kind != 1 && kind != 2)) {
    // A clone's file system brings the program files, or the component carries them.
    area.claimedFolders.push_back(folder);
    if (cloneRestore_) DeclareCarriedFolder(area, folder, brand_->GetRuntimeExeName());
    return area;
  }
  const std::wstring platform = OrvaUtils::PlatformKindNameW(kind);
  // Stored program paths start at the component name joined with this panel's platform name.
  const std::wstring stored = Combine(name_, platform);
  // An install adds to the folder, whereas a restore clears the destination first.
  area.AddInstallation(Combine(stored, kProgramFolder), folder,
                       ComponentArea::kRequired | ComponentArea::kBuiltBeside |
                           (install ? ComponentArea::kAdds : ComponentArea::kClearsDestination));
  // An installation adds its files, but the folder becomes the runtime's: never one another
  // component's programs occupy.
  if (install) area.claimedFolders.push_back(folder);
  // Only the MPI libraries the runtime needs go into the system folder.
  const std::wstring system = GetHmiSystemDirectory(kind);
  for (const std::wstring& library : HmiMpiLibraries()) {
    const std::wstring target = Combine(system, library);
    // On kind 1 each library is also declared a system file. On both kinds it is installed from
    // the stored path under the system folder.
    if (kind == 1) area.AddSystemFile(target);
    area.AddInstallation(Combine(Combine(stored, system), library), target);
  }
  return area;
}

}  // namespace repository
