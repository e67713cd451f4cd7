#include "Installation.h"

#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "HelperException.h"
#include "HelperLog.h"
#include "ManagerConfig.h"
#include "OrvaUtils/Concurrency/ISystem.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "VrpAssociation.h"
#include "ce/library.h"

namespace {

const wchar_t* const kHmiFolder = L"\\NANDFlash\\CastrelHMI";
// The external disks, searched for the manager and tested as start locations, in this order.
const wchar_t* const kExternalDisks[] = {L"\\Hard Disk", L"\\Hard Disk2"};

using OrvaUtils::IO::Fs;

std::wstring Combined(const std::wstring& first, const std::wstring& second) {
  std::wstring out;
  Fs().Combine(out, first, second);
  return out;
}

std::wstring Normalized(const std::wstring& path) {
  std::wstring out;
  Fs().Normalize(out, path);
  return out;
}

// Inside by whole path segments, and not the folder itself: "\Hard Disk\Vestrum" lies inside
// "\Hard Disk"; "\Hard Disk2\x", "\Hard DiskX\x" and "\Hard Disk" itself do not.
bool StrictlyInside(const std::wstring& parent, const std::wstring& path) {
  return Fs().IsInsideDirectory(parent, path) && !OrvaUtils::EqualsNoCase(Normalized(parent), Normalized(path));
}

void Start(const std::wstring& path, const std::wstring& arguments, const wchar_t* failure) {
  auto process = OrvaUtils::Concurrency::ISystem::Instance()->CreateProcess(path, arguments, {});
  if (!process->Start()) throw Exception(failure);
}

}  // namespace

StartupState::StartupState(std::wstring modulePath, ManagerConfig& config)
    : hmiBackupPath(Combined(kHmiFolder, L"_backup_CastrelHMICE.exe")),
      hmiPath(Combined(kHmiFolder, L"CastrelHMICE.exe")),
      modulePath(std::move(modulePath)),
      config(config) {}

std::wstring GetModulePath() {
  wchar_t path[ce::MAX_PATH + 1] = {0};
  const ce::DWORD length = ce::GetModuleFileNameW(nullptr, path, ce::MAX_PATH);
  return std::wstring(path, length < ce::MAX_PATH ? length : ce::MAX_PATH);
}

bool IsRunningFromInstallPath(const std::wstring& modulePath) {
  return OrvaUtils::EqualsNoCase(modulePath, GetHelperExePath());
}

void CheckInstallation(StartupState& state) {
  if (IsRunningFromInstallPath(state.modulePath)) {
    CleanupLeftovers(state.config);
    if (Fs().FileExists(state.hmiBackupPath)) {
      LogText(kLogInfo, L"Castrel needs a cleanup");
      CleanupCastrelHmi(state);
    }
    if (!IsHelperAutorunPresent()) {
      LogText(kLogInfo, L"Configuring my autorun");
      ConfigureHelperAutorun();
    }
    if (!IsVrpAssociationConfigured(GetManagerExePath())) {
      LogText(kLogInfo, L"Associate .vrp file to Vestrum.exe");
      RegisterVrpFileAssociation(GetManagerExePath());
    }
    SaveConfig(state.config);
    // The manager started with "-wait" continues the restore; the record stays as it is.
    if (state.config.FindInProgressRestore() != nullptr) {
      LogText(kLogInfo, L"Follow up needed");
      StartVestrum();
    }
    return;
  }
  std::wstring folder;
  Fs().GetDirectoryName(folder, state.modulePath);
  LogText(kLogInfo, L"I am not executing from the right path (" + folder + L")");
  if (!Fs().FileExists(GetHelperExePath())) {
    LogText(kLogInfo, L"Installing vestrum in the right path");
    InstallHelperFiles(state);
    // A manager folder from an external disk brings its config.xml, with the restore records that
    // must go on (a restore across image 17 that formatted the card): it replaces the empty one.
    state.config.Reload();
  }
  RetireStartLocation(state);
  state.restart = true;
}

bool SaveConfig(ManagerConfig& config) {
  if (config.Save()) return true;
  LogText(kLogError, L"Cannot save " + config.GetPath());
  return false;
}

bool HasNoLeftovers(const std::wstring& directory) {
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  Fs().CreateDirectoryIterator(it, directory, L"_rm*");
  return !it || !it->HasNext();
}

void CleanupLeftovers(ManagerConfig& config) {
  std::vector<std::wstring>& directories = config.CleanupDirectories();
  if (directories.empty()) return;
  OrvaUtils::FlashLock lock;
  std::vector<std::wstring> kept;
  for (const std::wstring& directory : directories) {
    try {
      lock.Unlock(directory);
      Fs().CleanupDirectory(directory);
    } catch (...) {
      // One directory that cannot be cleaned up stays listed; the others go on.
    }
    if (!directory.empty() && !HasNoLeftovers(directory)) kept.push_back(directory);
  }
  directories.clear();
  for (const std::wstring& directory : kept) {
    LogText(kLogInfo, L"Path " + directory + L" not cleaned up");
    config.AddCleanupDirectory(directory);
  }
  lock.Relock();
}

void CleanupCastrelHmi(const StartupState& state) {
  // The flash goes back to write-protected whatever happens below (a failed relock is logged).
  OrvaUtils::FlashLock flash;
  flash.UnlockDeviceHeld();
  if (Fs().FileExists(state.hmiPath)) Fs().Delete(state.hmiPath);
  if (!Fs().MoveFile(state.hmiBackupPath, state.hmiPath))
    LogText(kLogError, L"Failed to cleanup castrel");
  else
    LogText(kLogInfo, L"Castrel cleanup succeded");
}

void InstallHelperFiles(const StartupState& state) {
  if (!Fs().FileExists(GetManagerExePath()) && IsManagerOnExternalDisk())
    InstallFromExternalDisk();
  else
    CopyFileChecked(GetHelperExePath(), state.modulePath);
  // A manager folder on the disk without the helper must not leave the panel without one: the start
  // folder is retired next.
  if (!Fs().FileExists(GetHelperExePath())) CopyFileChecked(GetHelperExePath(), state.modulePath);
}

bool IsManagerOnExternalDisk() {
  for (const wchar_t* disk : kExternalDisks)
    if (Fs().FileExists(Combined(Combined(disk, GetManagerName()), GetManagerExeName()))) return true;
  return false;
}

void InstallFromExternalDisk() {
  for (const wchar_t* disk : kExternalDisks) {
    const std::wstring folder = Combined(disk, GetManagerName());
    if (!Fs().FileExists(Combined(folder, GetManagerExeName()))) continue;
    Fs().CopyDirectory(GetManagerFolder(), folder, false, L"*");
    return;
  }
  throw OrvaUtils::Exception(L"Vestrum not found in any external disk");
}

void CopyFileChecked(const std::wstring& target, const std::wstring& source) {
  if (!Fs().FileExists(source)) throw Exception(L"Cannot find " + source + L" to copy");
  std::wstring folder;
  Fs().GetDirectoryName(folder, target);
  if (!folder.empty() && !Fs().DirectoryExists(folder)) Fs().CreateDirectory(folder);
  // A target that could not be replaced must not pass for the copy.
  if (!Fs().CopyReplacing(source, target, true) || !Fs().FileExists(target))
    throw Exception(L"Cannot copy " + source + L" to " + target);
}

void RetireStartLocation(StartupState& state) {
  std::wstring folder;
  Fs().GetDirectoryName(folder, state.modulePath);
  // Nothing of the start location goes before the helper is in its place.
  if (!Fs().FileExists(GetHelperExePath()))
    throw Exception(L"Cannot find " + std::wstring(GetHelperExePath()) + L": " + folder + L" is kept");
  bool wholeFolder = OrvaUtils::EqualsNoCase(Normalized(folder), GetOldManagerFolder());
  for (const wchar_t* disk : kExternalDisks) wholeFolder = wholeFolder || StrictlyInside(disk, folder);
  // Never the install folder, nor a folder that holds it.
  if (wholeFolder && Fs().IsInsideDirectory(folder, GetManagerFolder())) wholeFolder = false;

  std::wstring cleanup;
  if (wholeFolder) {
    Fs().Remove(folder);
    Fs().GetDirectoryName(cleanup, Normalized(folder));
  } else {
    Fs().Delete(state.modulePath);
    cleanup = folder;
  }
  if (!cleanup.empty()) state.config.AddCleanupDirectory(cleanup);
}

void StartVestrum() { Start(GetManagerExePath(), L"-wait", L"Cannot start vestrum"); }

void StartInstalledHelper() { Start(GetHelperExePath(), L"", L"Cannot start default helper"); }
