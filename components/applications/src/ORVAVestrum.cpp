/*
 * Backs up and restores the Vestrum manager: its program files, its applets and an optional fonts
 * folder, and on restore also its control panel applet link and the resident helper's autorun. A
 * files layout chosen by platform kind names the files and the install folder; backup takes the
 * platform from parameters, restore from the running panel. Restore checks the repository version,
 * the panel kind and that every layout file is stored before it removes an older layout, stops the
 * helper, extracts files, sets the autorun and asks for a reboot. GetRestoreArea and
 * GetRequiredSpace build their own layout from the running panel.
 */
#include "applications/ORVAVestrum.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "HelperMessages.h"
#include "HmiNames.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "ProgramControl.h"
#include "Support.h"
#include "VrpAssociation.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"

namespace repository {

using namespace applications;

namespace {

const wchar_t* const kProgramFolder = L"Vestrum";
const wchar_t* const kAppletFolder = L"Windows";
const wchar_t* const kFontsFolder = L"Vestrum\\Fonts";
const wchar_t* const kManagerExe = L"Vestrum.exe";
const wchar_t* const kHelperExe = L"VestrumHelper.exe";
const wchar_t* const kManagerApplet = L"Vestrum.cpl";

// The quit message is given 15 polls a second apart; after a termination 20 more.
constexpr int kQuitRounds = 15;
// With 1000 ms polls the helper gets up to 15 s to quit, and 20 s more after termination.
constexpr int kTerminateRounds = 20;
constexpr ce::DWORD kPollMs = 1000;

// An exact, case-sensitive match.
bool Holds(const std::vector<std::wstring>& names, const std::wstring& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void StopResidentHelper() {
  // The helper under its current name or that of the older layout.
  RunningProgram helper{RunningProgram::ResidentHelper{}};
  if (!helper.Found()) return;
  Log(kLogInfo, L"Asking the resident helper to quit");
  // A failed post is only logged; the wait still runs, and termination follows if the helper
  // stays.
  if (!PostHelperQuitMessage()) Log(kLogError, L"Cannot post the quit message to the resident helper");
  // The function returns here when the helper quit on its own; a helper that outlives the
  // termination wait is only logged.
  if (helper.WaitEnded(kQuitRounds, kPollMs)) return;
  helper.Terminate();
  if (!helper.WaitEnded(kTerminateRounds, kPollMs)) Log(kLogError, L"The resident helper still runs");
}

ORVAVestrum::ORVAVestrum(ComponentRepository& repository)
    : ComponentCommon(L"ORVAVestrum", kVersion), repository_(&repository) {}

void ORVAVestrum::CreateFilesLayout() {
  // platform_ must already be set: from the Platform parameter in a backup, from the running panel
  // in a restore.
  const int kind = OrvaUtils::PlatformKindFromNameW(platform_);
  if (kind == 2)
    layout_ = std::make_unique<ORVAVestrumFilesARM>();
  else if (kind == 1)
    layout_ = std::make_unique<ORVAVestrumFilesX86>();
  else
    throw ORVAVestrumException(L"Restore on Win32 not supported");
}

// Keys take the form "<platform>\<folder>".
std::wstring ORVAVestrum::StoredFolder(const wchar_t* folder) const { return Combine(platform_, folder); }

// ---- Backup ----------------------------------------------------------------------------------

void ORVAVestrum::ReadParameters() {
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
  ComponentHelpers::GetParameter(*this, L"SourceDir", sourceDir_);
  ComponentHelpers::GetParameter(*this, L"FontsDir", fontsDir_);
}

void ORVAVestrum::CheckFiles() const {
  // Program and applet files are both read from sourceDir_, and the first missing one throws.
  for (const auto* list : {&layout_->GetProgramFiles(), &layout_->GetAppletFiles()})
    for (const std::wstring& name : *list)
      if (!Fs().FileExists(Combine(sourceDir_, name))) throw ORVAVestrumException(name + L" not found");
}

void ORVAVestrum::ReadVersion() {
  ComponentHelpers::ReadExeDisplayVersion(Combine(sourceDir_, kManagerExe), version_, displayVersion_);
}

void ORVAVestrum::WriteXml(ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  const auto kind = static_cast<std::uint32_t>(OrvaUtils::PlatformKindFromNameW(platform_));
  ComponentHelpers::WriteDistribution(xml, DistributionInfo(displayVersion_, version_, kind, 0));
}

void ORVAVestrum::AddFiles(ComponentFiles& files) {
  for (const std::wstring& name : layout_->GetProgramFiles())
    files.AddComponentPath(Combine(StoredFolder(kProgramFolder), name), Combine(sourceDir_, name));
  for (const std::wstring& name : layout_->GetAppletFiles())
    files.AddComponentPath(Combine(StoredFolder(kAppletFolder), name), Combine(sourceDir_, name));
  // Fonts are stored under one folder key, and only when a FontsDir parameter was given.
  if (!fontsDir_.empty()) files.AddComponentPath(StoredFolder(kFontsFolder), fontsDir_);
}

// The layout must exist before the file check, and every file is checked before anything is
// written to the record or the store.
void ORVAVestrum::Backup(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  CreateFilesLayout();
  CheckFiles();
  ReadVersion();
  WriteXml(xml);
  AddFiles(files);
}

// ---- Description and restore ---------------------------------------------------------------------

void ORVAVestrum::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ComponentHelpers::ReadDistributions(*this, xml);
  displayName_ = L"Vestrum";
}

bool ORVAVestrum::IsOldLayoutPresent() {
  for (const wchar_t* path : {kOldManagerProgram, kOldHelperProgram, kOldManagerApplet})
    if (Fs().FileExists(path)) return true;
  return false;
}

// The old layout is removed and the manager's files replaced only when the repository holds every
// file the layout installs.
void ORVAVestrum::CheckStoredFiles(ComponentFiles& files) const {
  auto check = [&](const wchar_t* folder, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> stored;
    files.GetSubPaths(stored, StoredFolder(folder));
    // Sub-paths come relative to the folder key with '/' separators, which are turned into '\' so
    // they match the layout's names.
    for (std::wstring& path : stored) std::replace(path.begin(), path.end(), L'/', L'\\');
    for (const std::wstring& name : names)
      if (!Holds(stored, name)) throw ORVAVestrumException(name + L" not found in the repository");
  };
  check(kProgramFolder, layout_->GetProgramFiles());
  check(kAppletFolder, layout_->GetAppletFiles());
}

void ORVAVestrum::MigrateOldLayout(ComponentFiles& files) {
  Log(kLogInfo, L"Removing the older install layout of the manager");
  // The older layout's folder and applet copy are removed first.
  if (Fs().DirectoryExists(GetOldManagerFolder())) Fs().Remove(GetOldManagerFolder());
  if (Fs().FileExists(kOldManagerAppletCopy)) Fs().Delete(kOldManagerAppletCopy);
  // The stub takes the older applet's name, so that the panel no longer lists the older applet. It
  // comes from this platform's own applets: a layout without the stub installs none.
  if (Fs().FileExists(kOldHelperProgram) && Holds(layout_->GetAppletFiles(), kStubApplet))
    files.ExtractComponentPath(kOldManagerAppletCopy, Combine(StoredFolder(kAppletFolder), kStubApplet));
  // Both older-layout folders are handed to the repository's cleanup.
  repository_->AddCleanupDirectory(L"\\MMCMemory");
  repository_->AddCleanupDirectory(L"\\MMCMemory\\CopyToWindows");
}

void ORVAVestrum::RestoreApplet(ComponentFiles& files) {
  // The manager applet is written to the control panel link path, not into the install folder.
  files.ExtractComponentPath(GetControlPanelLinkPath(), Combine(StoredFolder(kAppletFolder), kManagerApplet));
}

// Only the files of the layout, by their names, and the fonts: the manager's folder also holds the
// USB logins and config.xml, which a repository never replaces. Anything else stored is left out.
void ORVAVestrum::RestoreProgramFiles(ComponentFiles& files) {
  const std::wstring install = layout_->GetInstallDirectory();
  for (const auto& [folder, names] : {std::pair{kProgramFolder, &layout_->GetProgramFiles()},
                                      std::pair{kAppletFolder, &layout_->GetAppletFiles()}}) {
    // Applets are extracted into the install folder as well, each from its Windows key.
    for (const std::wstring& name : *names)
      files.ExtractComponentPath(Combine(install, name), Combine(StoredFolder(folder), name));
    std::vector<std::wstring> stored;
    files.GetSubPaths(stored, StoredFolder(folder));
    for (std::wstring& path : stored) {
      std::replace(path.begin(), path.end(), L'/', L'\\');
      // Fonts are stored below the program folder key as "Fonts\...", so those entries are not
      // reported; the case-insensitive test reads the first six characters.
      const bool font = folder == kProgramFolder && OrvaUtils::EqualsNoCase(path.substr(0, 6), L"Fonts\\");
      if (!font && !Holds(*names, path)) Log(kLogInfo, L"Not installed from the repository: " + Combine(folder, path));
    }
  }
  // The whole stored fonts folder goes to "Fonts" in the install folder.
  files.TryExtractComponentPath(Combine(install, L"Fonts"), StoredFolder(kFontsFolder));
}

void ORVAVestrum::WriteHelperAutorun() {
  // The autorun names the helper inside the layout's install folder.
  ConfigureHelperAutorun(Combine(layout_->GetInstallDirectory(), kHelperExe));
}

void ORVAVestrum::CheckRestore(ComponentFiles& files, ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  const int kind = PanelKind();
  if (kind == 3 || kind == 4) throw ORVAVestrumException(L"Restore on Win32 not supported");
  if (!ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(kind)))
    throw ORVAVestrumException(L"Cannot find a compatible distribution");
  // The running panel's platform, not the stored one, picks the layout and the keys.
  platform_ = OrvaUtils::PlatformKindNameW(kind);
  CreateFilesLayout();
  CheckStoredFiles(files);
}

void ORVAVestrum::Restore(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  CheckRestore(files, xml);
  // Everything that follows runs only after CheckRestore has passed.
  if (IsOldLayoutPresent()) MigrateOldLayout(files);
  // The helper is stopped before any of the manager's files are written.
  StopResidentHelper();
  RestoreApplet(files);
  RestoreProgramFiles(files);
  WriteHelperAutorun();
  // The running manager's own program was moved aside to be replaced: the helper removes it at its
  // next start.
  repository_->AddCleanupDirectory(layout_->GetInstallDirectory());
  repository_->RequireReboot();
}

void ORVAVestrum::RegisterVrpFileAssociation() {
  // When no backup or restore in this object has built a layout, it comes from the running panel.
  if (!layout_) {
    platform_ = OrvaUtils::PlatformKindNameW(PanelKind());
    CreateFilesLayout();
  }
  // The text is appended: the manager lies in the install folder itself.
  ::RegisterVrpFileAssociation(layout_->GetInstallDirectory() + L"\\" + kManagerExe);
}

std::uint64_t ORVAVestrum::GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) {
  const int kind = PanelKind();
  if (kind != 1 && kind != 2) return 0;
  const std::wstring platform = OrvaUtils::PlatformKindNameW(kind);
  // The folder comes from a temporary layout for the running panel, not from layout_.
  const std::wstring install = kind == 2 ? ORVAVestrumFilesARM().GetInstallDirectory()
                                         : ORVAVestrumFilesX86().GetInstallDirectory();
  std::uint64_t size = 0;
  // The whole program and applet keys count for the install volume; both the manager and the stub
  // applets count again when the control panel link lies on the volume.
  if (IsOnVolume(install, volume))
    size += files.GetComponentSize(Combine(platform, kProgramFolder)) + files.GetComponentSize(Combine(platform, kAppletFolder));
  if (IsOnVolume(GetControlPanelLinkPath(), volume))
    size += files.GetComponentSize(Combine(Combine(platform, kAppletFolder), kManagerApplet)) +
            files.GetComponentSize(Combine(Combine(platform, kAppletFolder), kStubApplet));
  return size;
}

void ORVAVestrum::DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) {
  CheckRestore(files, xml);
  DeclareRestoreArea(area, GetRestoreArea());
}

RestoreArea ORVAVestrum::GetRestoreArea() const {
  RestoreArea area;
  const int kind = PanelKind();
  // The layout is built here rather than taken from layout_, so the area follows the running panel
  // even in this const call.
  std::unique_ptr<ORVAVestrumFiles> layout;
  if (kind == 2) layout = std::make_unique<ORVAVestrumFilesARM>();
  if (kind == 1) layout = std::make_unique<ORVAVestrumFilesX86>();
  if (layout) {
    // The helper's own entry, naming the helper in the folder the component installs.
    area.bootEntries = {{61, {Combine(layout->GetInstallDirectory(), kHelperExe)}}};
    // Each file by its name: nothing else of the manager's folder is the repository's.
    const std::wstring platform = OrvaUtils::PlatformKindNameW(kind);
    const std::wstring install = layout->GetInstallDirectory();
    // Area keys also carry the component's name in front: "<name>\<platform>\<folder>".
    auto stored = [&](const wchar_t* folder) { return Combine(name_, Combine(platform, folder)); };
    for (const auto& [folder, names] : {std::pair{kProgramFolder, &layout->GetProgramFiles()},
                                        std::pair{kAppletFolder, &layout->GetAppletFiles()}})
      for (const std::wstring& name : *names)
        area.AddInstallation(Combine(stored(folder), name), Combine(install, name), ComponentArea::kRequired);
    // Fonts and the applet link are added without kRequired.
    area.AddInstallation(stored(kFontsFolder), Combine(install, L"Fonts"));
    area.AddInstallation(Combine(stored(kAppletFolder), kManagerApplet), GetControlPanelLinkPath());
  } else {
    // Other kinds claim only the control panel link.
    area.claimedFolders.push_back(GetControlPanelLinkPath());
  }
  // Every kind claims the older layout's applet copy and folder, which a migration removes.
  area.claimedFolders.insert(area.claimedFolders.end(), {kOldManagerAppletCopy, GetOldManagerFolder()});
  return area;
}

}  // namespace repository
