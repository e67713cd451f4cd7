#include "RestoreSessionRecord.h"

#include "Log.h"

void RestoreRecordKeeper::Begin() {
  own_ = nullptr;
  followUpSaved_ = false;
  flashChanged_ = false;
  os17Saved_ = false;
  leftForNextStart_ = false;
  resumeStopped_ = false;
  outcome_ = RestoreOutcome::kNone;
  inherited_.clear();
  replaced_.clear();
}

const RestoreRecord* RestoreRecordKeeper::Pending() const { return config_.FindInProgressRestore(); }

void RestoreRecordKeeper::ReplacePending() {
  while (RestoreRecord* pending = config_.FindInProgressRestore()) {
    LogText(kLogInfo, L"The pending restore of " + pending->repositoryPath + L" is replaced");
    // What it set aside stays named; the rest of its work goes.
    RemoveStagingLeftovers(*pending);
    inherited_.insert(inherited_.end(), pending->workFolders.begin(), pending->workFolders.end());
    replaced_.push_back(*pending);
    config_.RemoveRestoreRecord(pending);
  }
}

bool RestoreRecordKeeper::SaveImageFollowUp(const PendingFollowUp& followUp) {
  followUpSaved_ = true;
  PendingFollowUp record = followUp;
  record.workFolders = std::move(inherited_);
  inherited_.clear();
  return records_.SaveFollowUp(record, &own_);
}

bool RestoreRecordKeeper::SaveOwnRecord(const PendingFollowUp& restore) {
  PendingFollowUp record = restore;
  record.workFolders = std::move(inherited_);
  inherited_.clear();
  return records_.SaveFollowUp(record, &own_);
}

void RestoreRecordKeeper::ForgetUnsaved() {
  config_.RemoveRestoreRecord(own_);
  own_ = nullptr;
  followUpSaved_ = false;
  for (const RestoreRecord& record : replaced_) config_.AddRestoreRecord(record);
  replaced_.clear();
  // A save of the record that went through before a later one failed must not leave it to the next
  // start: config.xml goes back to what it held.
  if (!config_.Save()) LogText(kLogError, L"config.xml could not be written back as it was");
}

bool RestoreRecordKeeper::AwaitImage(const std::wstring& image, std::uint32_t build, const std::wstring& text) {
  if (own_ == nullptr) return true;
  own_->osImage = image;
  own_->osImageBuild = build;
  awaitedImage_ = text;
  LogText(kLogInfo, L"The restore records the image it writes: " + text);
  return config_.Save();
}

bool RestoreRecordKeeper::NoteWorkFolder(const std::wstring& folder) {
  RestoreRecord* record = own_ != nullptr ? own_ : resumed_;
  if (record == nullptr) return true;
  record->workFolders.push_back(folder);
  if (config_.Save()) return true;
  LogText(kLogError, L"The work folder could not be recorded: " + folder);
  return false;
}

std::vector<std::wstring> RestoreRecordKeeper::EarlierWorkFolders() const {
  if (resumed_ != nullptr) return resumed_->workFolders;
  if (own_ != nullptr) return own_->workFolders;
  return {};
}

void RestoreRecordKeeper::Complete() {
  outcome_ = RestoreOutcome::kCompleted;
  if (resumed_) {
    // Restored again in whole: the cut run's work goes, a kept configuration stays as the previous one.
    RemoveStagingLeftovers(*resumed_, true);
    FollowUpRecords::Finish(*resumed_);
    resumed_ = nullptr;
  }
  // A restore's own record is done; an image's follow-up record waits for the reboot, its image
  // written and the registry cleared: the next boot runs the image on its own registry.
  if (own_ && !followUpSaved_) {
    RemoveStagingLeftovers(*own_, true);
    config_.RemoveRestoreRecord(own_);
  }
  if (own_ && followUpSaved_) own_->osImage.clear();
  own_ = nullptr;
}

void RestoreRecordKeeper::Fail(bool changed) {
  outcome_ = flashChanged_ ? RestoreOutcome::kFlashChanged
             : changed     ? RestoreOutcome::kFailedAfterChanges
                           : RestoreOutcome::kFailedBeforeChange;
  if (resumed_) {
    // The panel stays as the earlier run left it, so the record stays. Unless the image waits to be
    // written again, it no longer resumes by itself: a resume that fails again (and asks for the
    // reboot) would come back at every start.
    if (!flashChanged_) {
      resumed_->stopped = true;
      resumeStopped_ = true;
      LogText(kLogInfo, L"The resumed restore failed again: its record waits for the restore to run again");
    }
    resumed_ = nullptr;
    if (!config_.Save()) LogText(kLogError, L"The end of the resumed restore could not be saved");
  }
  if (outcome_ == RestoreOutcome::kFailedAfterChanges && own_ != nullptr && !followUpSaved_) {
    // As a cut at that moment: the rest goes on at the next start.
    LogText(kLogInfo, L"The restore stopped part-way: its record stays in progress for the next start");
    own_ = nullptr;
    leftForNextStart_ = true;
    return;
  }
  DropOwnRecord();
}

void RestoreRecordKeeper::Cancel() {
  outcome_ = flashChanged_ ? RestoreOutcome::kFlashChanged : RestoreOutcome::kFailedBeforeChange;
  DropOwnRecord();
}

// The restore ended without completing: what was recorded for it goes (a restore refused by its
// checks leaves config.xml as it was).
void RestoreRecordKeeper::DropOwnRecord() {
  if (flashChanged_) {
    // The flash was written in part: the records stay, for the resume once the image is written
    // again.
    own_ = nullptr;
    followUpSaved_ = false;
    os17Saved_ = false;
    return;
  }
  if (os17Saved_) {
    // Neither the card nor the flash changed: what the procedure put on the external disk goes
    // with its record (a repository moved there goes back).
    if (RestoreRecord* procedure = records_.FindOs17Backup()) RemoveExternalLeftovers(*procedure);
    config_.RemoveRestoreRecord(records_.FindOs17Backup());
    os17Saved_ = false;
    if (own_ == nullptr) config_.Save();
  }
  if (own_ == nullptr && replaced_.empty()) return;
  config_.RemoveRestoreRecord(own_);
  own_ = nullptr;
  followUpSaved_ = false;
  // Nothing changed: a pending restore this one replaced is pending again.
  for (const RestoreRecord& record : replaced_) config_.AddRestoreRecord(record);
  replaced_.clear();
  config_.Save();
}
