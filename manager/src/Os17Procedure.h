// The restore that crosses image 17, as the restore session runs it: the technician's consent and
// the external disk, the records and the restart from the disk after the first part of a downgrade,
// and the checks and the repartition of the downgrade's second run. The detection, the backup and
// the repartition themselves are WinCeOsImage17Helper's; the file steps are in Os17Steps.
#pragma once

#include <memory>
#include <string>

#include "FollowUpRecords.h"
#include "RestoreEngine.h"
#include "RestoreSessionView.h"
#include "WinCeOsImage17Helper.h"
#include "system/OsImageVersion.h"

// How far a downgrade across image 17 went, as its record says (RestoreRecord::os17Step), and the
// card's format once the awaited image runs (RestoreRecord::cardFormat).
inline constexpr const wchar_t* kStepSaving = L"Saving";
inline constexpr const wchar_t* kStepSaved = L"Saved";
inline constexpr const wchar_t* kStepCard = L"Card";
inline constexpr const wchar_t* kCardBelow17 = L"Below17";
inline constexpr const wchar_t* kCardFrom17 = L"From17";

class Os17Procedure {
 public:
  Os17Procedure(RestoreSessionView& view, ManagerConfig& config) : view_(view), config_(config), records_(config) {}

  WinCeOsImage17Helper& Helper() { return helper_; }
  const WinCeOsImage17Helper& Helper() const { return helper_; }
  bool Crosses() const { return helper_.IsUpgrade() || helper_.IsDowngrade(); }

  // Asks the technician when the loaded repository crosses image 17 and remembers the external
  // disk; true when the restore may go on (or crosses nothing).
  bool Confirm();
  // After an upgrade's restore: the record of the backup, saved at once (when it was not saved
  // before its first part).
  bool SaveBackupRecord();
  // On the restore thread, before the first part puts anything on the external disk: the
  // procedure's record (the backup to restore after the image change, the image it awaits written
  // from repository and the card's format then, what goes onto the disk, and for a downgrade the
  // place the repository moves to), saved at once; false when it could not be.
  bool SaveProcedureRecord(const repository::OsImageVersion& awaited, const std::wstring& repository,
                           const std::wstring& movedTo);
  // The resume of a downgrade whose first part is over and whose image was not written: its second
  // run started again from the external disk. False after an error box (the record waits).
  bool RestartSecondRun(const RestoreRecord& record);
  // A procedure that did not happen: what it put on the external disk goes, the repository goes back
  // where it was, and none of its records (nor their follow-ups) resumes. Saved at once.
  void Abandon();
  // config.xml to the external disk; false after an error box.
  bool CopyConfigToExternalDisk();
  // The first part of a downgrade ended: the records (the backup's, and followUp when not empty),
  // config.xml on the disk, and the manager started again from managerFolder with repositoryPath.
  // False after an error box (nothing resumes then).
  bool FinishFirstPart(const std::wstring& managerFolder, const std::wstring& repositoryPath,
                       const PendingFollowUp* followUp);
  // The second run of a downgrade: checks the first run's record, its backup and the repository,
  // repartitions the card and brings the manager back from programFolder. The repository opened,
  // or null after an error box.
  std::unique_ptr<RestoreEngine> PrepareSecondRun(const std::wstring& path, const std::wstring& programFolder);

 private:
  // Why the backup at path cannot bring the card's content back (not on the external disk, not a
  // repository, damaged); empty when it can.
  static std::wstring CheckBackup(const std::wstring& path);
  bool RestartFromExternalDrive(const std::wstring& folder, const std::wstring& repositoryPath);

  RestoreSessionView& view_;
  ManagerConfig& config_;
  FollowUpRecords records_;
  WinCeOsImage17Helper helper_;
};
