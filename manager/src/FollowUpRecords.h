// The records a restore leaves in config.xml so that it goes on after a reboot: the follow-up of an
// image change (the components restored once the new image runs), the record of the image-17
// procedure's backup on the external disk, and the end of a resumed record.
#pragma once

#include <string>
#include <vector>

#include "ManagerConfig.h"

// The follow-up repository of an image change that restores nothing else.
std::wstring GetOsConfigRepositoryPath();
// Whether path names the clone backup that the image-17 procedure leaves on the external disk.
bool IsOs17BackupPath(const std::wstring& path);

// What an image change leaves to the next boot: the repository and the components restored from it.
struct PendingFollowUp {
  std::wstring repository;
  std::vector<std::wstring> components;
  bool force = false;
  bool resumesItself = false;  // the restore's own record (RestoreRecord::resumesItself)
  // Work folders of a pending record this restore replaces: what they set aside stays known.
  std::vector<std::wstring> workFolders{};
  bool Empty() const { return repository.empty() || components.empty(); }
};

// The current OS configuration and every component installed on the panel (the runtimes, the
// projects) backed up into GetOsConfigRepositoryPath(): what an image change clears of the
// registry; the follow-up that restores it, or an empty one (no file left) when the backup failed.
PendingFollowUp BackupOsConfiguration(bool force);

// The work folders a cut restore recorded in its record go, with their content, and leave its list;
// only decimal-named folders right under "\Temp" or "\MMCMemory\Temp" are taken, and never one that
// holds the record's repository. Until the record's restore is restored again (restored), one that
// holds what the cut run set aside stays in the list for the resume: "kept" (a runtime's
// configuration, maybe its only copy) or "previous" (a runtime's old folder, moved aside for the new
// one). Once restored, a "kept" configuration stays on the panel as the runtime's previous one.
void RemoveStagingLeftovers(RestoreRecord& record, bool restored = false);

// What a restore across image 17 put on the external disk, as its record names it: the backup (and
// the name it is written under until whole), the manager's copy and the repository's folder there.
// Only those names right on "\Hard Disk" or "\Hard Disk2" are ever removed: a record's list comes from
// a file on the panel. The repository the procedure moved onto the disk goes back to where it lay
// first when nothing is there now (the card's content brought back holds it otherwise). Errors are
// logged; what cannot go stays, and the list keeps it.
void RemoveExternalLeftovers(RestoreRecord& record);

class FollowUpRecords {
 public:
  explicit FollowUpRecords(ManagerConfig& config) : config_(config) {}

  // The follow-up as a record in progress, saved at once; true (nothing saved) for an empty one.
  // saved, when given, gets the record added (null for none).
  bool SaveFollowUp(const PendingFollowUp& followUp, RestoreRecord** saved = nullptr);
  // The image-17 backup on the external disk as a record in progress that restores every
  // backed-up component by force and deletes the backup afterwards, resumed before the other
  // records; saved at once.
  bool SaveOs17Backup(const std::wstring& backupPath, const std::vector<std::wstring>& components);
  // The record in progress of the image-17 backup; null when there is none.
  const RestoreRecord* FindOs17Backup() const;
  RestoreRecord* FindOs17Backup();
  // When the settings file at path holds a record in progress of the image-17 backup, its records
  // and clean-up directories are added to these (not saved); whether it did.
  bool TakeOs17RecordsFrom(const std::wstring& path);
  // A resumed record's restore completed: no longer in progress, its repository deleted when the
  // record says so (a repository file only) and what it left on the external disk removed. Not
  // saved here.
  static void Finish(RestoreRecord& record);
  // A resumed record's restore failed: it does not resume again. Not saved here.
  static void Abandon(RestoreRecord& record);
  // Nothing of a procedure that stopped before the card changed may resume at the next start.
  void DropInProgress();

 private:
  ManagerConfig& config_;
};
