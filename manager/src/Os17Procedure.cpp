#include "Os17Procedure.h"

#include "DialogUtility.h"
#include "FixedPaths.h"
#include "Log.h"
#include "OrvaUtils/Concurrency/ISystem.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/PanelFile.h"
#include "OrvaUtils/StringUtils.h"
#include "Os17Steps.h"
#include "RestoreWorkers.h"
#include "TimedMessageBox.h"

namespace {

using OrvaUtils::IO::Fs;

const std::wstring kQuestion =
    L"The update of the WinCe Os Image requires the \"\\MMCMemory\" disk formatting to update the file system "
    L"format.To save the current files and configuration an external disk is required.\n\n";

}  // namespace

bool Os17Procedure::Confirm() {
  if (!Crosses()) return true;
  LogText(kLogInfo, L"Detected update/downgrade of WinCe OS image 17.");
  std::wstring disk;
  for (const wchar_t* candidate : {L"\\Hard Disk", L"\\Hard Disk2"}) {
    if (Fs().DirectoryExists(candidate)) {
      disk = candidate;
      break;
    }
  }
  if (disk.empty()) {
    view_.Ask(kQuestion + L"Please, insert a valid USB disk and retry.", L"Restore",
              ce::MB_OKCANCEL | ce::MB_ICONERROR | ce::MB_DEFBUTTON2);
    LogText(kLogInfo, L"User has canceled the restore.");
    return false;
  }
  const int answer = view_.Ask(kQuestion + L"The USB disk \"" + disk +
                                   L"\" has been found and could be used for this operation.\nPress 'Yes' to start "
                                   L"the restore process, press 'No' to cancel.",
                               L"Restore", ce::MB_YESNO | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2);
  if (answer != ce::IDYES) {
    LogText(kLogInfo, L"User has canceled the restore.");
    return false;
  }
  LogText(kLogInfo, L"User confirmed the restore.");
  helper_.SetExternalDisk(disk);
  return true;
}

bool Os17Procedure::SaveBackupRecord() {
  LogText(kLogInfo, L"Follow up for WinCeOsImage17 is needed");
  if (RestoreRecord* record = records_.FindOs17Backup()) {
    // Saved before the first part: now that part is over.
    if (!record->os17Step.empty()) record->os17Step = kStepSaved;
    return config_.Save();
  }
  return records_.SaveOs17Backup(helper_.GetBackupPath(), helper_.GetBackedUpComponents());
}

bool Os17Procedure::SaveProcedureRecord(const repository::OsImageVersion& awaited, const std::wstring& repository,
                                        const std::wstring& movedTo) {
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = helper_.GetBackupPath();
  record.force = true;
  record.ignoreVestrumCpl = false;
  record.deleteRepositoryAfterRestore = true;
  record.components = helper_.GetBackedUpComponents();
  record.osImage = awaited.firmware + L"." + std::to_wstring(awaited.version.number);
  record.osImageBuild = awaited.version.build;
  record.cardFormat = helper_.IsUpgrade() ? kCardFrom17 : kCardBelow17;
  record.externalFiles = helper_.BackupFiles();
  std::wstring managerCopy;
  Fs().Combine(managerCopy, helper_.GetExternalDisk(), GetManagerName());
  record.externalFiles.push_back(managerCopy);
  record.imageRepository = repository;
  if (helper_.IsDowngrade()) {
    // The second run starts from the disk: the repository it writes the image from is there.
    record.os17Step = kStepSaving;
    if (!movedTo.empty() && !OrvaUtils::EqualsNoCase(movedTo, repository)) {
      record.imageRepository = movedTo;
      record.movedFrom = repository;
      std::wstring folder;
      Fs().GetDirectoryName(folder, movedTo);
      record.externalFiles.push_back(folder);
    }
  }
  LogText(kLogInfo, L"The restore records its procedure across image 17 before the external disk is written: " +
                        record.osImage);
  // The panel's own content goes back before anything recorded for the new image.
  config_.AddRestoreRecord(record, true);
  return config_.Save();
}

bool Os17Procedure::RestartSecondRun(const RestoreRecord& record) {
  std::wstring disk, folder;
  Fs().GetDirectoryName(disk, record.repositoryPath);
  Fs().Combine(folder, disk, GetManagerName());
  LogText(kLogInfo, L"The second step of the WinCE OS image 17 downgrade starts again from " + folder);
  if (RestartFromExternalDrive(folder, record.imageRepository)) return true;
  view_.ShowError(L"The operating system image downgrade to " + record.osImage +
                      L" could not go on: Vestrum cannot be started again from \"" + folder +
                      L"\".\nThe panel still runs its image, and the restore waits: attach the external disk that holds "
                      L"it and start Vestrum again.",
                  L"Error");
  return false;
}

void Os17Procedure::Abandon() {
  for (RestoreRecord& record : config_.RestoreRecords()) {
    if (!record.inProgress) continue;
    RemoveExternalLeftovers(record);
    record.inProgress = false;
    record.force = false;
  }
  if (!config_.Save()) LogText(kLogError, L"The end of the procedure could not be saved in " + config_.GetPath());
}

bool Os17Procedure::CopyConfigToExternalDisk() {
  try {
    ::CopyConfigToExternalDisk(helper_.GetExternalDisk(), config_.GetPath());
    return true;
  } catch (const OrvaUtils::Exception& e) {
    LogException(e, L"Copy of the Vestrum config");
    view_.ShowError(e.GetMessage(), L"Error");
    return false;
  }
}

bool Os17Procedure::FinishFirstPart(const std::wstring& managerFolder, const std::wstring& repositoryPath,
                                    const PendingFollowUp* followUp) {
  LogText(kLogInfo, L"First step of Win CE OS image 17 downgrade completed");
  if (RestoreRecord* record = records_.FindOs17Backup()) {
    // The repository lies where its move left it.
    if (!OrvaUtils::EqualsNoCase(record->imageRepository, repositoryPath)) {
      record->imageRepository = repositoryPath;
      record->movedFrom.clear();
    }
  }
  bool saved = SaveBackupRecord();
  if (followUp != nullptr) {
    LogText(kLogInfo, L"Follow up is needed");
    saved = records_.SaveFollowUp(*followUp) && saved;
  }
  bool ok = saved;
  if (!saved)
    view_.ShowError(L"The restore information could not be saved in " + config_.GetPath() + L".", L"Error");
  if (ok) ok = CopyConfigToExternalDisk();
  if (ok && !RestartFromExternalDrive(managerFolder, repositoryPath)) {
    view_.ShowError(L"Unable to restart the Vestrum from the external drive", L"Error");
    ok = false;
  }
  helper_.Detect(nullptr);
  // Nothing of the card changed: the procedure ends here, and what it put on the disk goes.
  if (!ok) Abandon();
  return ok;
}

bool Os17Procedure::RestartFromExternalDrive(const std::wstring& folder, const std::wstring& repositoryPath) {
  view_.AskTimed(L"The Vestrum will be restarted soon to complete the restore process.\nPlease be sure to not "
                 L"shutdown the machine until completed.\nPress 'OK' to continue.",
                 L"Vestrum", kTimedBoxOk, 15, L"The operations will automatically continue");
  std::wstring exe;
  Fs().Combine(exe, folder, GetManagerExeName());
  if (!Fs().FileExists(exe)) {
    LogText(kLogInfo, L"Cannot find Vestrum executable");
    return false;
  }
  // Only the program just copied from the card may go on with the restore.
  if (!SameFileContent(exe, GetManagerExePath())) {
    LogText(kLogInfo, L"The Vestrum on the external drive is not the one copied from " +
                          std::wstring(GetManagerExePath()));
    return false;
  }
  // The path goes in double quotes: one that holds a quote, or ends in a backslash, would change
  // the arguments.
  if (repositoryPath.empty() || repositoryPath.find(L'"') != std::wstring::npos || repositoryPath.back() == L'\\') {
    LogText(kLogInfo, L"The VRP path cannot be passed on: " + repositoryPath);
    return false;
  }
  LogText(kLogInfo, L"Restarting Vestrum from the external drive: " + folder);
  auto process = OrvaUtils::Concurrency::ISystem::Instance()->CreateProcess(
      exe, L"-wait -continueWinCeOs17Downgrade \"" + repositoryPath + L"\"", {});
  if (!process->Start()) {
    LogText(kLogInfo, L"Cannot start Vestrum from the external drive");
    return false;
  }
  return true;
}

std::wstring Os17Procedure::CheckBackup(const std::wstring& path) {
  const bool onDisk = Fs().IsInsideDirectory(L"\\Hard Disk", path) || Fs().IsInsideDirectory(L"\\Hard Disk2", path);
  if (!onDisk || Fs().IsInsideDirectory(L"\\MMCMemory", path)) return L"does not lie on the external disk";
  std::wstring error;
  std::unique_ptr<RestoreEngine> backup = LoadRepository(path, error);
  if (!backup) return L"cannot be opened as a repository";
  try {
    if (!backup->IsValid()) return L"is damaged";
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogInfo, L"Integrity check of the backup: " + e.GetMessage());
    return L"is damaged";
  }
  return {};
}

std::unique_ptr<RestoreEngine> Os17Procedure::PrepareSecondRun(const std::wstring& path,
                                                               const std::wstring& programFolder) {
  helper_.Detect(nullptr);
  // Nothing is touched before the first run's record, its backup and the repository's image are
  // known to be there: the card's content lives on only in that backup.
  // A run after a failed repartition finds no config.xml on the card: the copy the first run left
  // beside this program holds the same records.
  if (records_.FindOs17Backup() == nullptr) {
    std::wstring beside;
    Fs().Combine(beside, programFolder, L"config.xml");
    if (Fs().FileExists(beside) && records_.TakeOs17RecordsFrom(beside))
      LogText(kLogInfo, L"The restore records are read from " + beside);
  }
  const RestoreRecord* record = records_.FindOs17Backup();
  if (record == nullptr || !Fs().FileExists(record->repositoryPath)) {
    LogText(kLogInfo, L"No backup of the first step of the WinCE OS image 17 downgrade");
    view_.ShowError(L"The backup of the first step of the operating system image downgrade cannot be found.\nThe "
                    L"\"\\MMCMemory\" disk has not been changed.",
                    L"Error");
    return nullptr;
  }
  // The card's content lives on only in that backup: it must lie outside the card and be whole.
  const std::wstring backup = record->repositoryPath;
  if (const std::wstring fault = CheckBackup(backup); !fault.empty()) {
    LogText(kLogInfo, L"The backup of the first step cannot be used: " + fault);
    view_.ShowError(L"The backup of the first step of the operating system image downgrade \"" + backup + L"\" " +
                        fault + L".\nThe \"\\MMCMemory\" disk has not been changed.",
                    L"Error");
    return nullptr;
  }
  if (path.empty() || !Fs().FileExists(path)) {
    view_.ShowError(L"The VRP file with restore information can not be found.\nPath \"" + path + L"\" does not exist.",
                    L"Error");
    return nullptr;
  }
  if (Fs().IsInsideDirectory(L"\\MMCMemory", path)) {
    view_.ShowError(L"The VRP file \"" + path + L"\" lies on the \"\\MMCMemory\" disk, which is formatted now.",
                    L"Error");
    return nullptr;
  }
  std::wstring error;  // the text below is the technician's
  std::unique_ptr<RestoreEngine> engine = LoadRepository(path, error);
  if (!engine) {
    view_.ShowError(L"Invalid VRP file given", L"Error");
    return nullptr;
  }
  repository::RestoreComponent* image = nullptr;
  try {
    image = engine->GetComponent(L"WinCEOSImage");
  } catch (...) {
  }
  if (image == nullptr) {
    view_.ShowError(L"Not found component WinCeOSImage during the OS image downgrade.", L"Error");
    return nullptr;
  }

  // The card changes from here on: the record says so before, on the card and beside this program
  // on the disk, which keeps the only copy once the card is formatted.
  if (RestoreRecord* procedure = records_.FindOs17Backup()) procedure->os17Step = kStepCard;
  std::wstring disk;
  Fs().GetDirectoryName(disk, programFolder);
  config_.AddCleanupDirectory(disk);
  // (A card whose manager folder is gone, after a repartition that failed, keeps no copy.)
  if (!config_.Save()) LogText(kLogInfo, L"The restore information could not be saved in " + config_.GetPath());
  std::wstring beside;
  Fs().Combine(beside, programFolder, L"config.xml");
  if (!OrvaUtils::WritePanelFileFlushed(beside + L".new", config_.Serialize()) ||
      !Fs().MoveReplacing(beside + L".new", beside)) {
    LogText(kLogInfo, L"The restore information could not be saved in " + beside);
    view_.ShowError(L"The restore information could not be saved in " + beside +
                        L".\nThe \"\\MMCMemory\" disk has not been changed.",
                    L"Error");
    return nullptr;
  }
  LogText(kLogInfo, L"Formatting MMCMemory");
  std::wstring failure;
  if (!WinCeOsImage17Helper::RepartitionMmc(failure)) {
    view_.ShowError(L"Error formatting the \"\\MMCMemory\".\n" + failure + L"\nThe panel's content is kept in \"" +
                        backup + L"\".\nPlease, retry.",
                    L"Error");
    return nullptr;
  }
  try {
    // The disk keeps its copy until the procedure ends: a cut from here on goes on from there.
    CopyManagerBack(programFolder, true);
  } catch (const OrvaUtils::Exception& e) {
    LogException(e, L"Copy of the Vestrum folder");
    view_.ShowError(e.GetMessage(), L"Error");
    return nullptr;
  }
  return engine;
}
