/*
 * Backs up, describes and restores an installed runtime folder together with its virtual Ethernet
 * adapter library and VPN filter driver library. A backup runs ReadParameters, ApplyDefaults and
 * DetectBrand, then writes the XML attributes and the library entries. A restore first loads
 * brand_ from the stored product name and sets installPath_ in PrepareRestore. It then hands the
 * files to TessarynRuntimeInstaller, writes the autorun entry, sets up the network and starts the
 * runtime again. brand_, installPath_, install_ and vpnDriver_ are shared across these steps, so
 * brand_ must be set before any method that dereferences it.
 */
#include "applications/TessarynRuntime.h"

#include "InstallPath.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "ProgramControl.h"
#include "Support.h"
#include "applications/NetworkConfigurationApplier.h"
#include "applications/NetworkConfigurationCollector.h"
#include "applications/ParamXmlFile.h"
#include "applications/TessarynInstallationLocator.h"
#include "applications/TessarynRuntimeInstaller.h"
#include "applications/TessarynRuntimeStopper.h"
#include "applications/VirtualEthernetAdapter.h"
#include "applications/VpnFilterDriver.h"
#include "applications/VpnNetwork.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"
#include "repository/TempDirectory.h"
#include "repository/Version.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

// The stored runtime folder has the same name for both brands.
const wchar_t* const kRuntimeFolder = L"Tessaryn Runtime";
// Attribute names that WriteXml writes into the component XML and that the description and restore
// paths read back.
const char* const kOriginalPath = "OriginalInstallationPath";
const char* const kProductName = "ProductName";
const char* const kHasVpnDriver = "HasVPNDriver";
// Only a stored ProductName exactly equal to this selects the Tev brand in LoadBrandFromXml; any
// other value, or none, selects the Orva brand.
const wchar_t* const kTevRuntimeName = L"VELMARIS connect Runtime";
// Value names under the init key that WriteAutorun sets: the launch command and its dependency
// bytes.
const wchar_t* const kLaunch = L"Launch98";
const wchar_t* const kDepend = L"Depend98";
const std::vector<std::uint8_t> kDependsOnShell = {0x32, 0x00};
// Prefixes for the registry keys that GetRestoreArea lists as claimed by an installation.
const wchar_t* const kLocalMachine = L"HKEY_LOCAL_MACHINE\\";
const wchar_t* const kCurrentUser = L"HKEY_CURRENT_USER\\";

[[noreturn]] void NotSupported() { throw TessarynRuntimeException(L"Win32 platform not supported"); }

// A router refuses to restore while its runtime runs, and it receives only the files, with no
// autorun, network set-up or restart.
bool IsRouterModel() {
  return PlatformInfo::Instance().GetPlatformType() == TessarynRuntime::kRouterModel;
}

// The names of a ';'-separated list, empty ones and the virtual adapter left out.
std::vector<std::wstring> FilterTargets(const std::wstring& list) {
  std::vector<std::wstring> names;
  std::wstring rest = list;
  while (!rest.empty()) {
    std::wstring head, tail;
    // For "A;;B;" the loop yields "A", then an empty head that is skipped, then "B", and it ends
    // once the tail is empty.
    OrvaUtils::SplitFirst(rest, L';', head, tail);
    if (!head.empty() && !IsTxaAdapterName(head)) names.push_back(head);
    rest = tail;
  }
  return names;
}

}  // namespace

// Panel kinds 1 and 2 each have a fixed library location; any other kind throws instead of
// returning.
std::wstring GetDefaultEthernetAdapterPath() {
  const int kind = PanelKind();
  if (kind == 1) return L"\\Windows\\TessarynEthernetAdapter.dll";
  if (kind == 2) return L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll";
  NotSupported();
}

std::wstring GetDefaultVpnDriverPath() {
  const int kind = PanelKind();
  if (kind == 1) return L"\\Windows\\otfd.dll";
  if (kind == 2) return L"\\MMCMemory\\sys\\otfd.dll";
  NotSupported();
}

// A function-local static, built on first use and shared by every later call.
const std::vector<std::wstring>& TessarynCustomConfigurationFiles() {
  static const std::vector<std::wstring> names = {L"CustomCA.pem", L"CustomConfig.xml"};
  return names;
}

// The repository is kept as a pointer and must outlive the component, which uses it to request
// reboots and to build installers.
TessarynRuntime::TessarynRuntime(ComponentRepository& repository)
    : ComponentCommon(L"TessarynRuntime", kVersion), repository_(&repository) {}

// ---- Backup ----------------------------------------------------------------------------------

void TessarynRuntime::ReadParameters() {
  // ApplyDefaults fills in whichever of these members are still empty afterwards.
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
  ComponentHelpers::GetParameter(*this, L"RuntimeDir", runtimeDir_);
  ComponentHelpers::GetParameter(*this, L"EthernetAdapterPath", adapterPath_);
  ComponentHelpers::GetParameter(*this, L"VPNDriverPath", vpnDriverPath_);
  std::int32_t version = 0;
  // version_ changes only when the Version parameter reads as an integer; while it stays 0, Backup
  // reads the version from the executable.
  if (ComponentHelpers::GetParameterInt(*this, L"Version", version)) version_ = static_cast<std::uint32_t>(version);
  ComponentHelpers::GetParameter(*this, L"DisplayVersion", displayVersion_);
}

// samePlatform_ records whether the backup describes this panel's own platform kind, which decides
// whether the original path is stored and whether a clone carries the folder.
void TessarynRuntime::ApplyDefaults() {
  if (platform_.empty()) {
    platformKind_ = PanelKind();
    platform_ = OrvaUtils::PlatformKindNameW(platformKind_);
  } else {
    platformKind_ = OrvaUtils::PlatformKindFromNameW(platform_);
  }
  samePlatform_ = platformKind_ == PanelKind();
  // When no installation is found, runtimeDir_ stays empty and IsAvailable reports no runtime.
  if (runtimeDir_.empty()) runtimeDir_ = FindTessarynInstallation(platformKind_);
  if (adapterPath_.empty()) adapterPath_ = GetDefaultEthernetAdapterPath();
  if (vpnDriverPath_.empty()) vpnDriverPath_ = GetDefaultVpnDriverPath();
  if (displayVersion_.empty()) displayVersion_ = L"<unknown>";
}

// The parameters are read again on each call, so a changed parameter takes effect without building
// a new component.
bool TessarynRuntime::IsAvailable() {
  ReadParameters();
  ApplyDefaults();
  return !runtimeDir_.empty();
}

// MainExe, WriteXml and AddFiles dereference brand_, so this must run before any of them.
void TessarynRuntime::DetectBrand() { brand_ = DetectTessarynBrandOfFolder(runtimeDir_, platformKind_); }

InstalledProgram TessarynRuntime::MainExe() const {
  return InstalledProgram(runtimeDir_, brand_->GetRuntimeExeName());
}

void TessarynRuntime::WriteXml(ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  // For another platform kind no original path is stored, and ReadDescription then falls back to
  // the brand's install directory.
  if (samePlatform_) ComponentHelpers::SetParameterAttribute(xml, kOriginalPath, runtimeDir_);
  ComponentHelpers::SetParameterAttribute(xml, kProductName, brand_->GetRuntimeName());
  // HasVPNDriver is written as "1" only when the driver file exists; Restore reads it into
  // vpnDriver_.
  if (!vpnDriverPath_.empty() && Fs().FileExists(vpnDriverPath_))
    ComponentHelpers::SetParameterAttribute(xml, kHasVpnDriver, std::string("1"));
  // The distribution records platformKind_, which Describe and CheckRestorable compare with the
  // panel's own kind.
  ComponentHelpers::WriteDistribution(
      xml, DistributionInfo(displayVersion_, version_, static_cast<std::uint32_t>(platformKind_), 0));
}

// The library entries follow the brand's paths; their content comes from the parameters' paths.
void TessarynRuntime::AddFiles(ComponentFiles& files) {
  // Entries are keyed under the platform name: for a platform named P, the folder goes under
  // P\Tessaryn Runtime.
  files.AddComponentPath(Combine(platform_, kRuntimeFolder), runtimeDir_);
  if (Fs().FileExists(adapterPath_))
    files.AddComponentPath(Combine(platform_, brand_->GetEthernetAdapterPath()), adapterPath_);
  if (!vpnDriverPath_.empty() && Fs().FileExists(vpnDriverPath_))
    files.AddComponentPath(Combine(platform_, brand_->GetVpnDriverPath()), vpnDriverPath_);
}

void TessarynRuntime::Backup(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  DetectBrand();
  // Throws before anything is written when the runtime executable is missing from the folder.
  MainExe().CheckExists<TessarynRuntimeException>();
  // No readable version: the given (or unknown) version stays.
  if (version_ == 0) MainExe().ReadVersion(version_, displayVersion_);
  WriteXml(xml);
  AddFiles(files);
}

// A clone carries the file system separately.
void TessarynRuntime::BackupForClone(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  DetectBrand();
  MainExe().CheckExists<TessarynRuntimeException>();
  // Unlike Backup, this reads the executable's version even when a Version parameter was given.
  MainExe().ReadVersion(version_, displayVersion_);
  WriteXml(xml);
  // Only a same-platform backup carries the folder in the clone.
  if (samePlatform_) CarryInClone(files, runtimeDir_);
}

// ---- Description -------------------------------------------------------------------------------

void TessarynRuntime::LoadBrandFromXml(ComponentXml& xml) {
  std::wstring product;
  const bool tev = ComponentHelpers::GetParameterAttribute(xml, kProductName, product) && product == kTevRuntimeName;
  // The brand is built for the panel's current kind, not for the platform stored in the
  // description.
  brand_ = CreateTessarynBrandInfo(PanelKind(), tev ? kTessarynBrandTev : kTessarynBrandOrva);
}

void TessarynRuntime::ReadDescription(ComponentXml& xml) {
  LoadBrandFromXml(xml);
  try {
    // A description without a readable original path falls back to the brand's default install
    // directory.
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
  } catch (const OrvaUtils::Exception&) {
    installPath_ = brand_->GetInstallDirectory();
  }
  ComponentHelpers::ReadDistributions(*this, xml);
}

void TessarynRuntime::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ReadDescription(xml);
  // A stored folder that could never be installed into marks the repository as damaged.
  RefuseUnsafeFolder<TessarynRuntimeException>(installPath_, InstallPathProblem(installPath_));
  // compatibility_ is 0 when a distribution for this panel's kind is stored, and 4 otherwise.
  compatibility_ = ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(PanelKind())) ? 0 : 4;
  displayName_ = brand_->GetRuntimeName();
}

// Returns 0 when ReadVersion yields no number; SetUpNetwork treats 0 as no earlier installation.
std::uint32_t TessarynRuntime::GetInstalledVersionNumber(const std::wstring& folder) const {
  std::uint32_t number = 0;
  std::wstring text;
  InstalledProgram(folder, brand_->GetRuntimeExeName()).ReadVersion(number, text);
  return number;
}

bool TessarynRuntime::PlannedInstall() const {
  std::wstring operation;
  ComponentHelpers::GetParameter(*this, L"OperationType", operation);
  // When OperationType is absent, the install_ value from an earlier ReadRestoreParameters
  // decides; "Restore" or any other value gives false.
  return operation == L"Install" || (operation.empty() && install_);
}

std::wstring TessarynRuntime::PlannedInstallPath() const {
  // A restore, or a description that has no brand yet, keeps installPath_; an install goes to
  // DestinationDir or, when that is empty, to the brand default.
  if (!PlannedInstall() || !brand_) return installPath_;
  std::wstring destination;
  ComponentHelpers::GetParameter(*this, L"DestinationDir", destination);
  return destination.empty() ? brand_->GetInstallDirectory() : destination;
}

std::uint64_t TessarynRuntime::GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) {
  std::uint64_t required = 0;
  // The size is looked up under this panel's platform name, the entry that the restore extracts.
  const std::wstring stored = OrvaUtils::PlatformKindNameW(PanelKind());
  // The runtime folder is built beside the installed one, on its volume; the old one stays until the
  // new one is whole, so nothing is freed before.
  if (Fs().IsInsideDirectory(volume, PlannedInstallPath())) required += files.GetComponentSize(stored);
  return required;
}

void TessarynRuntime::DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) {
  // A clone only checks the description and reads the original path; a normal restore runs the
  // full PrepareRestore checks, which also set installPath_.
  if (area.ForClone()) {
    CheckRestorable(xml);
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
  } else {
    PrepareRestore(files, xml);
  }
  RestoreArea own = GetRestoreArea();
  if (area.ForClone()) DeclareCarriedFolder(own, installPath_, brand_->GetRuntimeExeName());
  DeclareRestoreArea(area, own);
}

RestoreArea TessarynRuntime::GetRestoreArea() const {
  RestoreArea area;
  // Its boot entry names its program: without a brand it has none to write.
  if (brand_) area.bootEntries = {{98, {Combine(PlannedInstallPath(), brand_->GetRuntimeExeName())}}};
  // PlannedInstallPath reads the OperationType parameter again on each use.
  area.claimedFolders = {PlannedInstallPath(), TempDirectory::DefaultRoot()};
  if (brand_) {
    // The libraries by their fixed names; their folder is cleared of what was moved aside.
    for (const std::wstring& library : {brand_->GetEthernetAdapterPath(), brand_->GetVpnDriverPath()}) {
      // On kind 1 each library is declared as a system file; on other kinds its path is claimed as
      // a folder.
      if (PanelKind() == 1)
        area.AddSystemFile(library);
      else
        area.claimedFolders.push_back(library);
    }
  }
  // The network an installation sets up: the virtual adapter, the bridge, the filter driver and the
  // adapters it lies on, their name mappings.
  if (PlannedInstall()) {
    area.registryKeys.push_back(kLocalMachine + std::wstring(L"Comm"));
    area.registryKeys.push_back(kLocalMachine + std::wstring(L"Drivers\\BuiltIn\\OTFD"));
    area.registryKeys.push_back(kCurrentUser + std::wstring(L"Comm\\AdapterNameMappings"));
  }
  return area;
}

// ---- Restore -----------------------------------------------------------------------------------

void TessarynRuntime::ReadRestoreParameters() {
  // Only Install, Restore or no value are accepted; no value leaves install_ as it was.
  std::wstring operation;
  ComponentHelpers::GetParameter(*this, L"OperationType", operation);
  if (operation == L"Install")
    install_ = true;
  else if (operation == L"Restore")
    install_ = false;
  else if (!operation.empty())
    throw TessarynRuntimeException(L"Unexpected value in OperationType parameter");
}

// Sets platform_ to the panel's name and loads brand_, so it must precede every restore step that
// uses the brand.
void TessarynRuntime::CheckRestorable(ComponentXml& xml) {
  ReadRestoreParameters();
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  const int kind = PanelKind();
  platform_ = OrvaUtils::PlatformKindNameW(kind);
  if (kind == 3 || kind == 4) throw TessarynRuntimeException(L"Restore on Win32 not supported");
  if (!ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(kind)))
    throw TessarynRuntimeException(L"Cannot find a compatible distribution");
  LoadBrandFromXml(xml);
}

// The checks of a restore before anything is stopped or written: the restore itself, the install
// folder (emptied either way: it must be the runtime's own), the stored runtime and adapter, and a
// router whose runtime runs.
void TessarynRuntime::PrepareRestore(ComponentFiles& files, ComponentXml& xml) {
  // DestinationDir is read before CheckRestorable and is used only when install_ turns out true.
  std::wstring destination;
  ComponentHelpers::GetParameter(*this, L"DestinationDir", destination);
  CheckRestorable(xml);
  if (install_)
    installPath_ = destination.empty() ? brand_->GetInstallDirectory() : destination;
  else
    ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
  RefuseUnsafeFolder<TessarynRuntimeException>(
      installPath_, EmptyingProblem(installPath_, brand_->GetRuntimeExeName(), brand_->GetInstallDirectory()));
  // The installer's Check throws when the stored runtime folder is empty, or when the adapter
  // library is neither stored nor present on the panel.
  TessarynRuntimeInstaller(files, installPath_, *repository_, *brand_, install_).Check();
  if (IsRouterModel() && IsProgramRunning(brand_->GetRuntimeExeName()))
    throw TessarynRuntimeException(L"Tessaryn Runtime is in execution");
}

void TessarynRuntime::Restore(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  PrepareRestore(files, xml);
  Log(kLogDebug, L"Restoring to " + installPath_);
  // Reset first, so that a description without HasVPNDriver restores without the driver.
  vpnDriver_ = false;
  TryGetBoolParameter(xml, kHasVpnDriver, vpnDriver_);
  TessarynRuntimeInstaller installer(files, installPath_, *repository_, *brand_, install_);

  const std::wstring exe = brand_->GetRuntimeExeName();
  const bool router = IsRouterModel();
  // Checked again after PrepareRestore, because a non-router runtime that runs is stopped here and
  // started again afterwards.
  const bool wasRunning = IsProgramRunning(exe);
  if (wasRunning) {
    if (router) throw TessarynRuntimeException(L"Tessaryn Runtime is in execution");
    StopTessarynRuntime(exe);
  }
  try {
    // Read before any file changes: the installed runtime's bridge is what gets carried over.
    NetworkConfigurationCollector collector;
    // The collector is filled only for a non-router install with a driver; otherwise it stays
    // uncollected and SetUpNetwork skips the bridge migration.
    if (!router && install_ && vpnDriver_) collector.Collect();
    // Read before Install replaces the executable, so it holds the earlier installation's version,
    // or 0 when there is none.
    const std::uint32_t installedVersion = GetInstalledVersionNumber(installPath_);
    installer.Install(vpnDriver_);
    if (router) return;
    WriteAutorun();
    // A plain restore leaves the network and the custom configuration as they are.
    if (!install_) {
      // The runtime the restore stopped runs again; when it cannot start, the reboot starts it.
      if (wasRunning && !StartRuntime()) repository_->RequireReboot();
      return;
    }
    SetUpNetwork(collector, installedVersion);
    InstallCustomConfiguration();
    StartRuntime();
  } catch (...) {
    // A failed restore does not leave the runtime it stopped stopped: it runs again, or the failed
    // restore asks for the boot that starts it.
    if (wasRunning && !IsProgramRunning(exe) && !StartRuntime()) repository_->RequireReboot();
    throw;
  }
}

// Best effort: the runtime is installed and starts even when its network could not be set up.
void TessarynRuntime::SetUpNetwork(const NetworkConfigurationCollector& collector, std::uint32_t installedVersion) {
  try {
    // Without the driver, only the virtual adapter is ensured. With it, an earlier installation
    // older than kFirstFilterVersion first has the collected configuration applied. For example,
    // installedVersion 0 skips that step and goes straight to ConfigureVpnDriver.
    if (!vpnDriver_) {
      InstallTxaIfMissing();
    } else if (collector.IsCollected()) {
      if (installedVersion != 0 && installedVersion < kFirstFilterVersion) {
        NetworkConfigurationApplier applier(collector, installPath_);
        applier.Apply();
        if (applier.IsRebootNeeded()) repository_->RequireReboot();
        // The virtual adapter is removed once the collected configuration no longer needs it.
        if (!collector.NeedsTxa()) RemoveTxa();
      }
      ConfigureVpnDriver(collector);
    }
  } catch (const OrvaUtils::Exception& e) {
    Log(kLogError, L"Network set-up of the runtime incomplete: " + e.GetMessage());
  } catch (...) {
    Log(kLogError, L"Network set-up of the runtime incomplete");
  }
}

// A running runtime is stopped and not started again; the registry and the network are left as the
// clone brings them.
void TessarynRuntime::RestoreFromClone(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  CheckRestorable(xml);
  ComponentHelpers::ReadOriginalInstallationPath(xml, installPath_);
  // The clone's file system brings the files, or the component carries them; nothing else is written.
  if (IsProgramRunning(brand_->GetRuntimeExeName())) StopTessarynRuntime(brand_->GetRuntimeExeName());
  RestoreCarriedFolder(files, installPath_);
}

void TessarynRuntime::WriteAutorun() {
  Log(kLogDebug, L"Update Registry BEGIN");
  reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init");
  // For installPath_ \Prog and executable X, Launch98 becomes \Prog\X.
  reg::SetString(init, kLaunch, Combine(installPath_, brand_->GetRuntimeExeName()));
  reg::SetBinary(init, kDepend, kDependsOnShell);
  Log(kLogDebug, L"Update Registry END");
}

void TessarynRuntime::InstallTxaIfMissing() {
  // Adapter keys are written, and a reboot requested, only when the adapter does not exist yet.
  if (TxaAdapterExists()) return;
  InstallEthernetAdapterKeys();
  repository_->RequireReboot();
}

void TessarynRuntime::RemoveTxa() {
  // Each removal step, and the reboot request, happens only when the adapter exists.
  if (!TxaAdapterExists()) return;
  RemoveTxaFromBridge();
  UninstallTxaAdapterKeys();
  repository_->RequireReboot();
}

// The adapters to attach the filter to: the runtime's list of adapters to reach, or every candidate
// when the runtime shares an Internet connection.
void TessarynRuntime::ConfigureVpnDriver(const NetworkConfigurationCollector& collector) {
  // The config.xml read is the one in the newly installed folder; a missing value reads as empty.
  ParamXmlFile parameters(Combine(installPath_, L"config.xml"));
  const std::wstring vpnList = parameters.GetValue(L"VPNAdapterList", L"");
  const std::wstring sharingList = parameters.GetValue(L"InternetSharingAdapterList", L"");
  VpnFilterDriver driver(collector.IsBridgeToRemove());
  if (sharingList.empty()) {
    const std::vector<std::wstring> targets = FilterTargets(vpnList);
    // Already attached to exactly these targets: no change and no reboot.
    if (driver.IsInstalled(targets)) return;
    driver.Install(targets);
  } else {
    if (driver.IsInstalled()) return;
    driver.Install();
  }
  repository_->RequireReboot();
}

void TessarynRuntime::InstallCustomConfiguration() {
  Log(kLogDebug, L"Installing custom configuration");
  for (const std::wstring& name : TessarynCustomConfigurationFiles()) {
    const std::wstring source = Combine(kTessarynCustomConfigurationFolder, name);
    const std::wstring target = Combine(installPath_, name);
    // A missing source is skipped, and a failed copy is only logged, so the restore goes on.
    if (!Fs().FileExists(source)) continue;
    Log(kLogDebug, L"Installing " + source + L" to " + target);
    if (!Fs().CopyReplacing(source, target, true)) Log(kLogError, L"Cannot copy " + source + L" to " + target);
  }
  Log(kLogDebug, L"Custom configuration installed");
}

bool TessarynRuntime::StartRuntime() {
  const std::wstring path = Combine(installPath_, brand_->GetRuntimeExeName());
  Log(kLogDebug, L"Starting runtime");
  // Returns StartProgram's result; callers request a reboot when it is false.
  return StartProgram(path);
}

}  // namespace repository
