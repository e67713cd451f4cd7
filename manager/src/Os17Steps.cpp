/*
 * Holds the file steps of the restore that crosses image 17, where the external disk is "\Hard
 * Disk" or "\Hard Disk2" and the card is "\MMCMemory". These steps copy the manager folder, the
 * repository and config.xml to that disk, bring the manager back to the card, and compare files by
 * MD5. They also read the config.xml left beside a copy of the manager on the disk, to decide
 * whether to install the manager on the card or go on with a downgrade. A missing disk, folder or
 * file throws OrvaUtils::Exception, while a failed repository move and failed checks return the
 * input path, false or empty.
 */
#include "Os17Steps.h"

#include "FixedPaths.h"
#include "FollowUpRecords.h"
#include "Os17Procedure.h"
#include "system/WinCeOsImage.h"
#include "ManagerConfig.h"
#include "Log.h"
#include "OrvaUtils/Exception.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/MD5.h"
#include "OrvaUtils/StringUtils.h"

namespace {

using OrvaUtils::IO::Fs;

std::wstring Combine(const std::wstring& first, const std::wstring& second) {
  std::wstring out;
  Fs().Combine(out, first, second);
  return out;
}

}  // namespace

std::wstring CopyManagerToExternalDisk(const std::wstring& disk) {
  if (disk.empty() || !Fs().DirectoryExists(disk))
    throw OrvaUtils::Exception(L"Cannot find the base path to copy the Vestrum");
  if (!Fs().DirectoryExists(GetManagerFolder())) throw OrvaUtils::Exception(L"Cannot find Vestrum folder");
  const std::wstring target = Combine(disk, GetManagerName());
  // An existing target is emptied rather than recreated, so the copy below starts from an empty
  // folder either way.
  if (Fs().DirectoryExists(target)) Fs().DeleteTree(target, L"*", L"");
  else if (!Fs().CreateDirectories(target)) throw OrvaUtils::Exception(L"Cannot create the folder " + target);
  Fs().CopyDirectory(target, GetManagerFolder(), true, L"*");
  return target;
}

std::wstring CopyRepositoryToExternalDisk(const std::wstring& disk, const std::wstring& repository) {
  // A repository outside the card survives the card's formatting, so it stays where it is.
  if (!Fs().IsInsideDirectory(L"\\MMCMemory", repository)) return repository;
  if (disk.empty() || !Fs().DirectoryExists(disk))
    throw OrvaUtils::Exception(L"Cannot find the support hard disk to put the VRP file");
  if (!Fs().FileExists(repository)) throw OrvaUtils::Exception(L"Cannot find VRP file");
  const std::wstring folder = Combine(disk, L"vrpBackupFile");
  // The folder is emptied on each call, so only the repository moved now lies there.
  if (Fs().DirectoryExists(folder)) Fs().DeleteTree(folder, L"*", L"");
  else if (!Fs().CreateDirectories(folder)) throw OrvaUtils::Exception(L"Cannot create the folder " + folder);
  // This is the same path RepositoryPathOnExternalDisk gives, so later steps can find the file
  // from the disk and the card path alone.
  const std::wstring moved = RepositoryPathOnExternalDisk(disk, repository);
  // A failed move is only logged, and the caller gets the card path back and goes on with it.
  if (!Fs().MoveReplacing(repository, moved)) {
    LogText(kLogInfo, L"Cannot move the VRP file to " + moved);
    return repository;
  }
  return moved;
}

void CopyConfigToExternalDisk(const std::wstring& disk, const std::wstring& configPath) {
  if (disk.empty() || !Fs().DirectoryExists(disk))
    throw OrvaUtils::Exception(L"Cannot find the base path of the file to replace with the Vestrum config");
  if (!Fs().FileExists(configPath)) throw OrvaUtils::Exception(L"Cannot find Vestrum config file");
  // The target is "<disk>\<manager name>\config.xml", inside the folder CopyManagerToExternalDisk
  // fills.
  const std::wstring target = Combine(Combine(disk, GetManagerName()), L"config.xml");
  if (!Fs().CopyReplacing(configPath, target, true))
    throw OrvaUtils::Exception(L"Cannot copy the Vestrum config file to " + target);
}

void CopyManagerBack(const std::wstring& folder, bool keep) {
  if (!Fs().DirectoryExists(folder)) throw OrvaUtils::Exception(L"Cannot find Vestrum folder");
  // After a repartition the card may have no manager folder, so it is created first.
  if (!Fs().DirectoryExists(GetManagerFolder()) && !Fs().CreateDirectories(GetManagerFolder()))
    throw OrvaUtils::Exception(std::wstring(L"Cannot create the folder ") + GetManagerFolder());
  Fs().CopyDirectory(GetManagerFolder(), folder, true, L"*");
  // With keep false the disk copy is removed, or renamed aside when it cannot be.
  if (keep) return;
  std::wstring aside;
  Fs().RemoveOrRenameDirectory(aside, folder);
}

std::wstring RepositoryPathOnExternalDisk(const std::wstring& disk, const std::wstring& repository) {
  // For example, "\MMCMemory\x\a.vrp" with disk "\Hard Disk" gives "\Hard
  // Disk\vrpBackupFile\a.vrp".
  if (!Fs().IsInsideDirectory(L"\\MMCMemory", repository)) return repository;
  std::wstring name;
  Fs().GetFileName(name, repository, L"");
  return Combine(Combine(disk, L"vrpBackupFile"), name);
}

// A file that cannot be read counts as different, so a caller depending on a match refuses to go
// on.
bool SameFileContent(const std::wstring& first, const std::wstring& second) {
  try {
    OrvaUtils::MD5 a, b;
    return a.DigestFile(first) == b.DigestFile(second);
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogInfo, L"Cannot compare the files: " + e.GetMessage());
    return false;
  }
}

bool InstallManagerFromExternalDisk(const std::wstring& programFolder) {
  // Nothing is installed while the card already holds the manager executable.
  if (Fs().FileExists(GetManagerExePath())) return false;
  std::wstring disk;
  Fs().GetDirectoryName(disk, programFolder);
  bool onDisk = false;
  for (const wchar_t* candidate : {L"\\Hard Disk", L"\\Hard Disk2"})
    onDisk = onDisk || OrvaUtils::EqualsNoCase(disk, candidate);
  // The program folder must lie directly in the root of an external disk, compared without case,
  // and the card must be present.
  if (!onDisk || !Fs().DirectoryExists(L"\\MMCMemory")) return false;
  const std::wstring config = Combine(programFolder, L"config.xml");
  // Only a config.xml that records a restore in progress leads to the install.
  if (!Fs().FileExists(config) || ManagerConfig(config).FindInProgressRestore() == nullptr) return false;
  LogText(kLogInfo, L"The card holds no Vestrum: installing it from " + programFolder);
  // A downgrade goes on from the disk: its copy stays there until the procedure ends.
  ManagerConfig beside(config);
  const RestoreRecord* procedure = FollowUpRecords(beside).FindOs17Backup();
  // The disk copy is kept only for a pending downgrade, whose card format is Below17.
  CopyManagerBack(programFolder, procedure != nullptr && procedure->cardFormat == kCardBelow17);
  ManagerConfig& settings = ManagerConfig::Instance();
  settings.Reload();
  settings.AddCleanupDirectory(disk);
  settings.Save();
  return true;
}

std::wstring DowngradeToContinue(const std::wstring& programFolder) {
  std::wstring disk, name;
  Fs().GetDirectoryName(disk, programFolder);
  Fs().GetFileName(name, programFolder, L"");
  if (!OrvaUtils::EqualsNoCase(name, GetManagerName()) ||
      !(OrvaUtils::EqualsNoCase(disk, L"\\Hard Disk") || OrvaUtils::EqualsNoCase(disk, L"\\Hard Disk2")))
    return {};
  const std::wstring config = Combine(programFolder, L"config.xml");
  if (!Fs().FileExists(config)) return {};
  ManagerConfig beside(config);
  const RestoreRecord* procedure = FollowUpRecords(beside).FindOs17Backup();
  // Only a downgrade past its first part (Saved, or Card once repartitioning began) with a known
  // repository goes on; Saving means the first part never finished.
  if (procedure == nullptr || procedure->cardFormat != kCardBelow17 ||
      (procedure->os17Step != kStepSaved && procedure->os17Step != kStepCard) || procedure->imageRepository.empty())
    return {};
  try {
    const repository::OsImageVersion awaited = repository::ParseImageVersion(procedure->osImage, procedure->osImageBuild);
    const std::optional<repository::FlashImages> flash = repository::WinCeOsImage::ImagesInFlash();
    // When the flash already holds the awaited image, or the recorded version cannot be parsed,
    // there is nothing to continue.
    if (flash && flash->Hold(awaited)) return {};
  } catch (const OrvaUtils::Exception&) {
    return {};
  }
  LogText(kLogInfo, L"The WinCE OS image 17 downgrade recorded beside this program goes on: " + procedure->imageRepository);
  return procedure->imageRepository;
}
