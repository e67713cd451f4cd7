#include "RestoreSessionRecord.h"

#include "Log.h"

void RestoreRecordKeeper::Begin() {
  own_ = nullptr;
  followUpSaved_ = false;
  flashChanged_ = false;
  os17Saved_ = false;
  outcome_ = RestoreOutcome::kNone;
}

bool RestoreRecordKeeper::SaveImageFollowUp(const PendingFollowUp& followUp) {
  followUpSaved_ = true;
  return records_.SaveFollowUp(followUp, &own_);
}

bool RestoreRecordKeeper::SaveOwnRecord(const PendingFollowUp& restore) {
  return records_.SaveFollowUp(restore, &own_);
}

void RestoreRecordKeeper::ForgetUnsaved() {
  config_.RemoveRestoreRecord(own_);
  own_ = nullptr;
  followUpSaved_ = false;
}

bool RestoreRecordKeeper::AwaitImage(const std::wstring& image, std::uint32_t build, const std::wstring& text) {
  if (own_ == nullptr) return true;
  own_->osImage = image;
  own_->osImageBuild = build;
  awaitedImage_ = text;
  LogText(kLogInfo, L"The restore records the image it writes: " + text);
  return config_.Save();
}

void RestoreRecordKeeper::NoteWorkFolder(const std::wstring& folder) {
  RestoreRecord* record = own_ != nullptr ? own_ : resumed_;
  if (record == nullptr) return;
  record->workFolders.push_back(folder);
  if (!config_.Save()) LogText(kLogError, L"The work folder could not be recorded: " + folder);
}

void RestoreRecordKeeper::Complete() {
  outcome_ = RestoreOutcome::kCompleted;
  if (resumed_) {
    // Restored again in whole: what the cut run kept aside is no longer the only copy of anything.
    RemoveStagingLeftovers(*resumed_, true);
    FollowUpRecords::Finish(*resumed_);
    resumed_ = nullptr;
  }
  // A restore's own record is done; an image's follow-up record waits for the reboot, its image
  // written and the registry cleared: the next boot runs the image on its own registry.
  if (own_ && !followUpSaved_) config_.RemoveRestoreRecord(own_);
  if (own_ && followUpSaved_) own_->osImage.clear();
  own_ = nullptr;
}

void RestoreRecordKeeper::Fail(bool changed) {
  outcome_ = flashChanged_ ? RestoreOutcome::kFlashChanged
             : changed     ? RestoreOutcome::kFailedAfterChanges
                           : RestoreOutcome::kFailedBeforeChange;
  if (resumed_) {
    // Saved at once: a resume that fails does not come back at every boot.
    FollowUpRecords::Abandon(*resumed_);
    resumed_ = nullptr;
    if (!config_.Save()) LogText(kLogError, L"The end of the resumed restore could not be saved");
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
    config_.RemoveRestoreRecord(records_.FindOs17Backup());
    os17Saved_ = false;
    if (own_ == nullptr) config_.Save();
  }
  if (own_ == nullptr) return;
  config_.RemoveRestoreRecord(own_);
  own_ = nullptr;
  followUpSaved_ = false;
  config_.Save();
}
