/*
 * Backs up and restores an MPI server: its program files from one folder and its system libraries
 * from a system folder, both lists chosen by platform kind. Backup reads the parameters, fills
 * unset ones from the running panel and requires every file before it writes the distribution
 * record and adds the files under keys built from the platform name. Restore and DeclareArea first
 * check the repository version, the panel kind and that every stored file is present. Only then is
 * the running server stopped and the files extracted into the running panel's folders.
 */
#include "applications/MPIServer.h"

#include <algorithm>

#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "ProgramControl.h"
#include "Support.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"

namespace repository {

using namespace applications;

namespace {

const wchar_t* const kServerFolder = L"MPIServer";
const wchar_t* const kServerExe = L"MPIServer.exe";
// The server is polled every 500 ms for at most 12 s.
constexpr ce::DWORD kStopIntervalMs = 500;
// 12000 / 500 gives 24 polls.
constexpr int kStopRounds = 12000 / kStopIntervalMs;

}  // namespace

std::wstring GetMpiServerDirectory(int platformKind) {
  if (platformKind == 1) return L"\\Program Files\\MPIServer";
  if (platformKind == 2) return L"\\NANDFlash\\MPIServer";
  // Any kind other than 1 or 2 ends here, so every caller that reaches a folder with another kind
  // throws.
  throw MPIServerException(L"Restore on Win32 not supported");
}

std::wstring GetMpiSystemDirectory(int platformKind) {
  if (platformKind == 1) return L"\\Windows";
  if (platformKind == 2) return L"\\MMCMemory\\sys";
  throw MPIServerException(L"Win32 platform not supported");
}

const std::vector<std::wstring>& MpiSystemLibraries(int platformKind) {
  static const std::vector<std::wstring> arm = {L"MPI_api.dll", L"gpt_driver.dll", L"gpt_isr.dll"};
  static const std::vector<std::wstring> other = {L"MPI_isr.dll", L"MPI_driver.dll", L"MPI_api.dll", L"gpt_isr.dll"};
  // Kind 2 takes the three-library list; every other kind takes the four-library one, including
  // kinds the folder functions refuse.
  return platformKind == 2 ? arm : other;
}

const std::vector<std::wstring>& MpiProgramFiles() {
  static const std::vector<std::wstring> names = {kServerExe, L"MPIServer.dll"};
  return names;
}

MPIServer::MPIServer(ComponentRepository& repository)
    : ComponentCommon(L"MPIServer", kVersion), repository_(&repository) {}

std::wstring MPIServer::StoredLibrary(const std::wstring& library) const {
  // The key uses the platform's default system folder, not driverDir_, so a backup made with
  // another DriverDir is still found by a restore, which knows only the default.
  return Combine(Combine(platform_, GetMpiSystemDirectory(platformKind_)), library);
}

std::wstring MPIServer::StoredProgram(const std::wstring& program) const {
  return Combine(Combine(platform_, kServerFolder), program);
}

// ---- Backup ----------------------------------------------------------------------------------

void MPIServer::ReadParameters() {
  ComponentHelpers::GetParameter(*this, L"Platform", platform_);
  ComponentHelpers::GetParameter(*this, L"SourceDir", sourceDir_);
  ComponentHelpers::GetParameter(*this, L"DriverDir", driverDir_);
  std::int32_t version = 0;
  // version_ changes only when the parameter is present; the signed value is reinterpreted as
  // unsigned.
  if (ComponentHelpers::GetParameterInt(*this, L"Version", version)) version_ = static_cast<std::uint32_t>(version);
  ComponentHelpers::GetParameter(*this, L"DisplayVersion", displayVersion_);
}

void MPIServer::ApplyDefaults() {
  // Without a Platform parameter the running panel decides; otherwise the kind comes from the
  // stored name. The lists and any unset folders follow from that kind.
  if (platform_.empty()) {
    platformKind_ = PanelKind();
    platform_ = OrvaUtils::PlatformKindNameW(platformKind_);
  } else {
    platformKind_ = OrvaUtils::PlatformKindFromNameW(platform_);
  }
  systemLibraries_ = MpiSystemLibraries(platformKind_);
  programFiles_ = MpiProgramFiles();
  if (sourceDir_.empty()) sourceDir_ = GetMpiServerDirectory(platformKind_);
  if (driverDir_.empty()) driverDir_ = GetMpiSystemDirectory(platformKind_);
  if (displayVersion_.empty()) displayVersion_ = L"<unknown>";
}

void MPIServer::CheckFiles() const {
  for (const std::wstring& library : systemLibraries_)
    if (!Fs().FileExists(Combine(driverDir_, library))) throw MPIServerException(library + L" not found");
  for (const std::wstring& program : programFiles_)
    if (!Fs().FileExists(Combine(sourceDir_, program))) throw MPIServerException(program + L" not found");
}

// Uses whatever parameters are already set; any failure, including an unsupported platform, reads
// as unavailable.
bool MPIServer::IsAvailable() {
  try {
    ApplyDefaults();
    CheckFiles();
    return true;
  } catch (...) {
    return false;
  }
}

void MPIServer::WriteXml(ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  ComponentHelpers::GetOrCreateParameters(xml);
  ComponentHelpers::WriteDistribution(
      xml, DistributionInfo(displayVersion_, version_, static_cast<std::uint32_t>(platformKind_), 0));
}

void MPIServer::AddFiles(ComponentFiles& files) {
  // Each file's key comes first, then its location on the panel.
  for (const std::wstring& program : programFiles_) files.AddComponentPath(StoredProgram(program), Combine(sourceDir_, program));
  for (const std::wstring& library : systemLibraries_)
    files.AddComponentPath(StoredLibrary(library), Combine(driverDir_, library));
}

// Files are added only after every one was found and the record written, so a missing file throws
// before anything is stored.
void MPIServer::Backup(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  ReadParameters();
  ApplyDefaults();
  CheckFiles();
  WriteXml(xml);
  AddFiles(files);
}

// ---- Description and restore ---------------------------------------------------------------------

void MPIServer::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ComponentHelpers::ReadDistributions(*this, xml);
  // The install folder shown is that of the running panel, whatever platform the repository was
  // made on.
  installPath_ = GetMpiServerDirectory(PanelKind());
  displayName_ = L"MPI Server";
}

void MPIServer::UseRunningPlatform() {
  platformKind_ = PanelKind();
  platform_ = OrvaUtils::PlatformKindNameW(platformKind_);
  installPath_ = GetMpiServerDirectory(platformKind_);
  driverDir_ = GetMpiSystemDirectory(platformKind_);
  systemLibraries_ = MpiSystemLibraries(platformKind_);
  programFiles_ = MpiProgramFiles();
}

// Every file the restore extracts must be stored before the server is stopped and anything written.
void MPIServer::CheckStoredFiles(ComponentFiles& files) const {
  std::vector<std::wstring> stored;
  files.GetSubPaths(stored, platform_);
  auto has = [&](const std::wstring& entry) {
    // Drops "<platform>\" from the key: with platform "P", "P\MPIServer\MPIServer.exe" becomes
    // "MPIServer\MPIServer.exe", the form the listed sub-paths take once '/' is turned into '\'.
    const std::wstring sub = entry.substr(platform_.size() + 1);
    // The path is taken by value, so the replacement changes a copy and stored keeps its listed
    // form.
    return std::any_of(stored.begin(), stored.end(), [&](std::wstring path) {
      std::replace(path.begin(), path.end(), L'/', L'\\');
      return path == sub;
    });
  };
  for (const std::wstring& library : systemLibraries_)
    if (!has(StoredLibrary(library))) throw MPIServerException(library + L" not found in the repository");
  for (const std::wstring& program : programFiles_)
    if (!has(StoredProgram(program))) throw MPIServerException(program + L" not found in the repository");
}

void MPIServer::StopServer() {
  RunningProgram server(kServerExe);
  if (!server.Found()) return;
  server.Terminate();
  // The wait is up to 24 polls 500 ms apart; a server that outlives them is only logged, and the
  // restore goes on to overwrite its files.
  if (!server.WaitEnded(kStopRounds, kStopIntervalMs)) Log(kLogError, std::wstring(kServerExe) + L" still runs");
}

void MPIServer::ExtractSystemFiles(ComponentFiles& files) {
  for (const std::wstring& library : systemLibraries_)
    files.ExtractComponentPath(Combine(driverDir_, library), StoredLibrary(library));
}

void MPIServer::ExtractProgramFiles(ComponentFiles& files) {
  for (const std::wstring& program : programFiles_)
    files.ExtractComponentPath(Combine(installPath_, program), StoredProgram(program));
}

void MPIServer::CheckRestore(ComponentFiles& files, ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  const int kind = PanelKind();
  if (kind == 3 || kind == 4) throw MPIServerException(L"Restore on Win32 not supported");
  if (!ComponentHelpers::HasDistributionFor(*this, static_cast<std::uint32_t>(kind)))
    throw MPIServerException(L"Cannot find a compatible distribution");
  // From here the folders and keys are those of the running panel, which both the stored-file
  // check and the extraction rely on.
  UseRunningPlatform();
  CheckStoredFiles(files);
}

void MPIServer::Restore(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  CheckRestore(files, xml);
  // Nothing is stopped or written until CheckRestore has passed.
  StopServer();
  ExtractSystemFiles(files);
  ExtractProgramFiles(files);
  // Both target folders are handed to the repository's cleanup after extraction.
  repository_->AddCleanupDirectory(installPath_);
  repository_->AddCleanupDirectory(driverDir_);
}

std::uint64_t MPIServer::GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) {
  const int kind = PanelKind();
  if (kind != 1 && kind != 2) return 0;
  const std::wstring platform = OrvaUtils::PlatformKindNameW(kind);
  std::uint64_t size = 0;
  // Only the parts whose target lies on the given volume count; the keys match those StoredProgram
  // and StoredLibrary build for this kind.
  if (IsOnVolume(GetMpiServerDirectory(kind), volume)) size += files.GetComponentSize(Combine(platform, kServerFolder));
  const std::wstring system = GetMpiSystemDirectory(kind);
  if (IsOnVolume(system, volume)) size += files.GetComponentSize(Combine(platform, system));
  return size;
}

void MPIServer::DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) {
  // Runs the same checks as Restore, so an area is declared only for a repository that could be
  // restored.
  CheckRestore(files, xml);
  DeclareRestoreArea(area, GetRestoreArea());
}

RestoreArea MPIServer::GetRestoreArea() const {
  RestoreArea area;
  const int kind = PanelKind();
  // Other kinds claim nothing.
  if (kind != 1 && kind != 2) return area;
  area.claimedFolders.push_back(GetMpiServerDirectory(kind));
  for (const std::wstring& library : MpiSystemLibraries(kind)) {
    const std::wstring path = Combine(GetMpiSystemDirectory(kind), library);
    // Kind 1 records each library as a system file; kind 2 claims each library's full path
    // instead.
    if (kind == 1)
      area.AddSystemFile(path);  // in the system folder, by its fixed name
    else
      area.claimedFolders.push_back(path);
  }
  return area;
}

}  // namespace repository
