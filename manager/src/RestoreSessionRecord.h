// The record of one restore in config.xml, kept by one owner from before the restore's first change
// to its end. The restore session tells the keeper what happens (a restore begins or resumes a
// record, its record is saved, a work folder is made, the restore completed or failed, before or
// after its first change, or with the flash written in part) and asks it what the record is and how
// the restore ended; nothing else in the session changes the record.
//
// A restore that fails after its first change leaves the panel as a cut at that moment would: its
// own record stays in progress and the rest goes on at the next start. A resumed record that fails
// again stays too, marked stopped: it no longer resumes by itself (a resume that asks for the reboot
// would otherwise come back at every start), and each start says so until the technician runs a
// restore again. One record at a time: a restore the technician starts while another is pending
// replaces it (ReplacePending) and takes over its work folders.
//
// How the image road plugs in: the image a restore is about to write goes into its record with
// AwaitImage (the record's OsImage and OsImageBuild, saved at once) before the flash changes; a
// write that changed the flash in part ends the restore with the outcome kFlashChanged, which keeps
// every record for the resume once the image is written again (ImageWrittenInPart names the image
// for the box); the resume reads the awaited image from the record in progress and names it with
// NameAwaitedImage. The backup record of a restore across image 17 is saved by its procedure and
// noted here with NoteOs17BackupSaved, so that it goes with the restore's own record when the
// restore ends before any change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FollowUpRecords.h"
#include "ManagerConfig.h"

enum class RestoreOutcome {
  kNone,                // the restore has not ended (or none began)
  kCompleted,           // every component restored
  kFailedBeforeChange,  // refused by its checks, canceled or failed before its first change
  kFailedAfterChanges,  // the panel was changed in part
  kFlashChanged,        // the operating-system image was written into the flash in part
};

class RestoreRecordKeeper {
 public:
  explicit RestoreRecordKeeper(ManagerConfig& config) : config_(config), records_(config) {}

  // ---- A restore begins
  // A restore of a repository the technician chose: no record resumed.
  void BeginChosen() { resumed_ = nullptr; }
  // A record in progress resumed; null when it could not be (its repository is not there).
  void BeginResume(RestoreRecord* record) { resumed_ = record; }
  // Forgets what an earlier restore of the session left, right before this restore records itself.
  void Begin();
  // The record still in progress that a restore the technician starts would replace; null for none.
  const RestoreRecord* Pending() const;
  // Takes the pending records out (saved with this restore's own record): their work folders, with
  // what they set aside, go into this restore's record.
  void ReplacePending();
  // A record this restore stands in for (the start's rewrite of an awaited image): it comes back
  // when the restore ends before its first change.
  void StandsFor(const RestoreRecord& record) { replaced_.push_back(record); }

  // ---- Before the first change; each saves config.xml at once and answers whether it could.
  // The follow-up of an image change: what waits for the new image.
  bool SaveImageFollowUp(const PendingFollowUp& followUp);
  // The restore's own record, resumed as it is after a cut.
  bool SaveOwnRecord(const PendingFollowUp& restore);
  // A record that could not be saved is forgotten, the records it replaced come back, and config.xml
  // is written back as it was: no later start acts on a restore that never began.
  void ForgetUnsaved();
  // The image the restore is about to write ("4613027C.15" and its build; text names it in boxes).
  bool AwaitImage(const std::wstring& image, std::uint32_t build, const std::wstring& text);
  void NameAwaitedImage(const std::wstring& text) { awaitedImage_ = text; }
  void NoteOs17BackupSaved() { os17Saved_ = true; }
  // A follow-up of an image change saved late, at the completion (no record of its own before).
  bool SaveLateFollowUp(const PendingFollowUp& followUp) { return records_.SaveFollowUp(followUp); }

  // ---- While the restore runs: a work folder is named in the record (called on the restore
  // thread, while the main thread leaves config.xml alone); false when config.xml could not be
  // saved with it, and the folder is then not made.
  bool NoteWorkFolder(const std::wstring& folder);
  // The work folders an earlier run of this restore left, with what it set aside (read by the
  // installers of the restore that goes on).
  std::vector<std::wstring> EarlierWorkFolders() const;

  // ---- The end; config.xml is saved by the caller unless said otherwise.
  // Every component restored: a resumed record ends, the restore's own record goes, an image's
  // follow-up waits for the reboot with its image written.
  void Complete();
  // The image was written into the flash in part: every record stays, for the resume once the image
  // is written again.
  void NoteFlashChanged() { flashChanged_ = true; }
  // The restore failed; changed when its first change was made. Saved at once.
  void Fail(bool changed);
  // The technician canceled the restore (the image's repository not given).
  void Cancel();

  // ---- What the keeper knows
  RestoreOutcome Outcome() const { return outcome_; }
  RestoreRecord* Resumed() const { return resumed_; }
  // The resumed record is what an image change left to the new image (not the restore's own).
  bool ResumesImageFollowUp() const { return resumed_ != nullptr && !resumed_->resumesItself; }
  RestoreRecord* Own() const { return own_; }
  bool ImageFollowUpSaved() const { return followUpSaved_; }
  bool Os17BackupSaved() const { return os17Saved_; }
  bool FlashChanged() const { return flashChanged_; }
  const std::wstring& AwaitedImage() const { return awaitedImage_; }
  // After a failure: the restore's own record waits for the next start.
  bool LeftForNextStart() const { return leftForNextStart_; }
  // After a failure: the resumed record failed again and waits for the technician.
  bool ResumeStopped() const { return resumeStopped_; }

 private:
  void DropOwnRecord();

  ManagerConfig& config_;
  FollowUpRecords records_;
  RestoreRecord* resumed_ = nullptr;
  // The record this restore saved before it changed anything (the follow-up of an image, or the
  // restore itself); followUpSaved_ when it is the image's follow-up.
  RestoreRecord* own_ = nullptr;
  bool followUpSaved_ = false;
  bool os17Saved_ = false;
  bool flashChanged_ = false;
  std::wstring awaitedImage_;
  std::vector<std::wstring> inherited_;  // work folders of the pending records replaced
  std::vector<RestoreRecord> replaced_;   // as they were, until this restore's record is saved
  bool leftForNextStart_ = false;
  bool resumeStopped_ = false;
  RestoreOutcome outcome_ = RestoreOutcome::kNone;
};
