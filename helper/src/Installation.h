// Where the helper runs from and what it keeps in order there: from its install path it finishes
// the clean-up a restore left, undoes the HMI-runtime autorun of old images, registers its own
// autorun and the ".vrp" association, and starts the manager again for a restore still in progress;
// from anywhere else it installs itself into "\MMCMemory\Vestrum", retires the place it was
// started from and asks for the installed copy to be started.
#pragma once

#include <string>

class ManagerConfig;

struct StartupState {
  StartupState(std::wstring modulePath, ManagerConfig& config);
  bool restart = false;       // the installed copy is to be started
  std::wstring hmiBackupPath;  // "\NANDFlash\CastrelHMI\_backup_CastrelHMICE.exe"
  std::wstring hmiPath;        // "\NANDFlash\CastrelHMI\CastrelHMICE.exe"
  std::wstring modulePath;     // the running program's image
  ManagerConfig& config;
};

// The running program's image path (at most 260 characters).
std::wstring GetModulePath();
bool IsRunningFromInstallPath(const std::wstring& modulePath);

void CheckInstallation(StartupState& state);
// Writes config.xml; a failure is logged at ERROR (the clean-up directories and restore records it
// should carry are then only in memory), and false.
bool SaveConfig(ManagerConfig& config);

// Removes the "_rm_" entries of every clean-up directory of config.xml; a directory that still holds
// an entry matching "_rm*" stays listed (and is logged), the others leave the list.
void CleanupLeftovers(ManagerConfig& config);
bool HasNoLeftovers(const std::wstring& directory);
// Puts the HMI runtime's program back from its backup, with the flash unlocked meanwhile.
void CleanupCastrelHmi(const StartupState& state);

void InstallHelperFiles(const StartupState& state);
bool IsManagerOnExternalDisk();
void InstallFromExternalDisk();
// Exception "Cannot find <source> to copy" / "Cannot copy <source> to <target>".
void CopyFileChecked(const std::wstring& target, const std::wstring& source);
// Removes the start folder (old install folder, or a folder on an external disk) or else the running
// program, and lists what is left for the installed copy's clean-up.
void RetireStartLocation(StartupState& state);

// Exception "Cannot start vestrum" / "Cannot start default helper".
void StartVestrum();
void StartInstalledHelper();
