#include "applications/HmiInstaller.h"

#include <memory>
#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/ProcessUtils.h"
#include "OrvaUtils/StringUtils.h"
#include "HmiNames.h"
#include "ProgramControl.h"
#include "Support.h"
#include "applications/CastrelHmi.h"
#include "applications/HmiRuntimeStopper.h"
#include "repository/ComponentFiles.h"
#include "repository/TempDirectory.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

// Panels of this model start nothing at boot and get no programs started.
constexpr std::uint16_t kModelWithoutAutorun = 1028;
const std::vector<std::uint8_t> kDependsOnShell = {0x32, 0x00};
const wchar_t* const kUploadServer = L"Ferrydock";

bool IsModelWithoutAutorun() {
  return (PlatformInfo::Instance().GetPlatformType() & 0xFFFF) == kModelWithoutAutorun;
}

void SetDefault(ce::HKEY root, const std::wstring& path, const std::wstring& text) {
  reg::KeyHandle key(root, path, 0);
  reg::SetString(key, L"", text);
}

}  // namespace

HmiInstaller::HmiInstaller(ComponentFiles& files, const std::wstring& installPath, const ICastrelHMIBrandInfo& brand,
                           std::uint32_t storedComponentVersion)
    : files_(files), brand_(brand), installPath_(installPath), storedComponentVersion_(storedComponentVersion) {}

bool HmiInstaller::Install(bool install) {
  RecordRunningPrograms();
  if (installPath_.size() >= 10 && OrvaUtils::EqualsNoCase(std::wstring_view(installPath_).substr(0, 10), L"\\NANDFlash"))
    files_.UnlockFlash();
  // The old folder an earlier run moved aside for its new one comes back first.
  PutBackEarlierFolder(installPath_);
  // Built beside the installed folder, while the runtime still runs: an installation adds to what is
  // there, a restore in place replaces it all. A failure up to the swap leaves the old folder whole.
  StagedFolder staged(installPath_, install);
  ExtractProgramFolder(staged.Path());
  if (install && storedComponentVersion_ >= 4) ExtractDrivers(staged.Path());
  StopRuntime();
  try {
    staged.SwapIn();
    ExtractSystemLibraries();
    WriteAutorunAndAssociation();
  } catch (...) {
    // A failed restore does not leave the panel without the programs it stopped.
    restartFailed_ = !IsModelWithoutAutorun() && !RestartPrograms();
    throw;
  }
  return IsModelWithoutAutorun() || RestartPrograms();
}

void HmiInstaller::CloneRestore() {
  StopRuntime();
  RegisterProjectFileAssociation();
}

void HmiInstaller::RecordRunningPrograms() {
  runtimeWasRunning_ = IsProgramRunning(brand_.GetRuntimeExeName());
  // Any program whose name holds the upload server's counts, as its older names do.
  uploadServerWasRunning_ = OrvaUtils::IsProcessRunning(kUploadServer);
}

void HmiInstaller::StopRuntime() { StopHmiRuntime(brand_); }

void HmiInstaller::ExtractProgramFolder(const std::wstring& destination) {
  platform_ = OrvaUtils::PlatformKindNameW(PanelKind());
  files_.ExtractComponentPath(destination, Combine(platform_, L"CastrelHMI"));
}

// Only the libraries the runtime needs: nothing else of the repository reaches the system folder.
void HmiInstaller::ExtractSystemLibraries() {
  const std::wstring system = GetHmiSystemDirectory(PanelKind());
  for (const std::wstring& library : HmiMpiLibraries())
    files_.TryExtractComponentPath(Combine(system, library), Combine(Combine(platform_, system), library));
}

void HmiInstaller::ExtractDrivers(const std::wstring& programFolder) {
  const std::wstring folder = Combine(programFolder, L"Drivers");
  if (!Fs().DirectoryExists(folder)) return;
  std::vector<std::wstring> libraries;
  {
    std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
    Fs().CreateDirectoryIterator(it, folder, L"*.dll");
    while (it && it->HasNext()) libraries.push_back(it->Next().name);
  }
  // Only the libraries the installed runtime already has are replaced.
  const std::wstring stored = Combine(platform_, L"Drivers");
  for (const std::wstring& library : libraries)
    files_.TryExtractComponentPath(Combine(folder, library), Combine(stored, library));
}

void HmiInstaller::WriteAutorunAndAssociation() {
  if (!IsModelWithoutAutorun()) {
    reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, kInitKey);
    reg::SetString(init, L"Launch80", Combine(installPath_, brand_.GetRuntimeExeName()));
    reg::SetBinary(init, L"Depend80", kDependsOnShell);
    reg::SetString(init, L"Launch90", Combine(installPath_, kUploadServerExe));
    reg::SetBinary(init, L"Depend90", kDependsOnShell);
  }
  RegisterProjectFileAssociation();
}

void HmiInstaller::RegisterProjectFileAssociation() {
  const std::wstring document = DocumentTypeKey(brand_);
  SetDefault(ce::HKEY_CLASSES_ROOT, document, document);
  SetDefault(ce::HKEY_CLASSES_ROOT, document + L"\\DefaultIcon", Combine(installPath_, kIconProgram) + L",-128");
  SetDefault(ce::HKEY_CLASSES_ROOT, document + L"\\shell\\open\\command",
             L"\"" + Combine(installPath_, brand_.GetRuntimeExeName()) + L"\" \"%1\"");
  const std::wstring extension = ExtensionKey(brand_);
  SetDefault(ce::HKEY_CLASSES_ROOT, extension, document);
  reg::KeyHandle shellNew(ce::HKEY_CLASSES_ROOT, extension + L"\\ShellNew", 0);
  reg::SetString(shellNew, L"NullFile", L"");
}

bool HmiInstaller::RestartPrograms() {
  bool started = true;
  if (runtimeWasRunning_) started = StartProgram(Combine(installPath_, brand_.GetRuntimeExeName()));
  // Without extension: process creation completes ".exe".
  if (uploadServerWasRunning_) started = StartProgram(Combine(installPath_, kUploadServer)) && started;
  return started;
}

bool HmiInstaller::StartProgram(const std::wstring& path) { return applications::StartProgram(path); }

}  // namespace repository
