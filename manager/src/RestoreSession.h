// The restore road without a window: a repository loaded on a worker thread, the verdict of each
// stored component, the technician's questions, the preparation of a features or a clone restore,
// the restore thread, its outcome, the reboot and the follow-up records that carry an image change
// across it. The session owns the restore manager, the component lists and every flag of the road;
// the restore components dialog only shows what the session asks (RestoreSessionView) and passes
// the technician's clicks and the workers' messages in.
//
// Where the next pieces plug in:
// - Components. A component of a linked library is one line in that library's creator table; a
//   new library (the application components under components/applications) is one line in
//   manager/CMakeLists.txt, and RegisterLinkedComponents then makes it known to the backup and the
//   restore engine alike. A component's restore parameters go into SetRestoreParameters; a
//   component with a check box gets its row in ComponentsDlgCommon.
// - The restore's record (RestoreRecordKeeper, RestoreSessionRecord.h): its whole life in config.xml
//   and the restore's outcome; the session tells it what happened and asks it. The follow-up
//   records (FollowUpRecords) are what an image change leaves to the next boot.
// - The OS-image-17 procedure (Os17Procedure over WinCeOsImage17Helper): Detect in OnLoadCompleted,
//   Confirm after the questions, its first part on the restore thread (RunOs17FirstPart), the
//   downgrade's WM_USER + 6 in OnOs17DowngradeFirstStep, its record beside SaveFollowUpRecord, and
//   the second program run in ContinueOs17Downgrade.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FollowUpRecords.h"
#include "ManagerConfig.h"
#include "Os17Procedure.h"
#include "RestoreEngine.h"
#include "RestoreSessionRecord.h"
#include "RestoreSessionView.h"
#include "RestoreWorkers.h"
#include "WinCeOsImage17Helper.h"

// Verdicts of the compatibility evaluation.
enum Verdict { kCompatible = 0, kUpToDate = 1, kMaybeIncompatible = 2, kIncompatible = 3, kUnknownVersion = 4 };
// The verdict of a component's compatibility answer.
int VerdictOfCheck(std::int32_t check);
// Asks the component; a check that throws counts as incompatible.
int EvaluateComponent(repository::RestoreComponent& component);

// name (display name) v. version, the details text and the parameters of each component (INFO).
void LogComponentsForRestore(const std::vector<repository::RestoreComponent*>& components);

class RestoreSession {
 public:
  // The settings file holds the follow-up records (the process-wide one in the program).
  RestoreSession(RestoreSessionView& view, ManagerConfig& config);
  ~RestoreSession();
  RestoreSession(const RestoreSession&) = delete;
  RestoreSession& operator=(const RestoreSession&) = delete;

  // ---- Entries; true when loading (or, for a follow-up, the restore) started
  bool ChooseFeaturesFile();
  bool ChooseCloneFile();
  bool OpenGivenFile(const std::wstring& path);
  bool RunFollowUp(RestoreRecord& record);
  // The resume of a record at the program's start: RunFollowUp once the image a restore was about
  // to write, when one is recorded, is known to run on its own registry. Otherwise the panel first
  // gets what a finished write does (its registry cleared, a reboot); a flash the write never
  // changed gets the image written again (true: that restore runs), or the second run of a
  // downgrade across image 17 started again, or the procedure given up, plainly said; and when the
  // flash holds neither image whole, the technician is told that it must be written again.
  bool ResumeRecord(RestoreRecord& record);
  // The second run of a downgrade across image 17, started from the external disk: checks the first
  // run's record and the repository, repartitions the card, brings the manager back from
  // programFolder and installs the repository's image. False (after an error box) when it did not
  // start the restore.
  bool ContinueOs17Downgrade(const std::wstring& path, const std::wstring& programFolder);
  // Run on the selection page; ticked answers for each offered component whether its box is ticked.
  void Run(const std::function<bool(const std::wstring& name)>& ticked);
  // Releases the repository; false (and nothing released) while a restore runs.
  bool Back();
  // After an exception escaped a handler of the page: a repository that no restore thread uses is
  // released and the technician goes back to the menu.
  void OnUnexpectedError();

  // ---- The workers' outcomes, on the main thread
  void Deliver(std::unique_ptr<SessionEvent> event);
  void OnLoadError(const std::wstring& text);
  void OnLoadCompleted(std::unique_ptr<RestoreEngine> engine);
  void OnRestoreCompleted();
  // changed: the restore had made its first change; nandChanged: it wrote the image in part.
  void OnRestoreError(const std::wstring& text, bool nandChanged = false, bool changed = false);
  void OnOsImageRequired(const std::wstring& version);
  void OnOs17DowngradeFirstStep(const std::wstring& managerFolder, const std::wstring& repositoryPath);

  // ---- State
  bool HasEngine() const { return engine_ != nullptr; }
  bool IsRestoreRunning() const { return restoreRunning_; }
  const std::vector<repository::RestoreComponent*>& Components() const { return components_; }
  const std::wstring& DescriptionText() const { return description_; }
  const std::wstring& RepositoryPath() const { return repositoryPath_; }
  const std::wstring& OsImageVersion() const { return osImageVersion_; }
  bool Force() const { return force_; }
  // A restore completed whose settings need the reboot the technician declined.
  bool RebootDue() const { return rebootNeeded_; }
  // What the quit says then: the settings, and the programs that run only after the reboot.
  std::wstring RebootDueText() const;
  const WinCeOsImage17Helper& Os17() const { return os17_.Helper(); }

 private:
  bool StartLoading();
  bool ConfirmRepositoryKind();
  void BuildDescription();
  void SetRestoreParameters(bool ignoreApplet);
  void SetForceParameters();
  void EvaluateCompatibility();
  int VerdictOf(repository::RestoreComponent* component) const;
  bool PrepareFeaturesRestore();
  bool PrepareCloneRestore();
  bool CheckClone();
  void RunSteps(bool features, const std::function<bool(const std::wstring&)>& ticked);
  bool IsFollowUpNeeded();
  void BackupOsConfiguration();
  void StartRestore();
  void StartRestoreThread(bool firstThread);
  void RestoreOsImageOnly(const std::wstring& path);
  void OnOsImageRestoreFailed();
  bool AskRebootNow(bool resumed);
  bool AskRebootAfterError();
  bool SaveFollowUpRecord();
  // chosen: a restore the technician started, which replaces a pending one when they agree.
  // replacing: the record this one stands in for, back in config.xml when it ends before a change.
  bool RecordBeforeChanging(bool chosen, const RestoreRecord* replacing = nullptr);
  bool AskReplacePending(const RestoreRecord& pending);
  // The image road's records (RestoreSessionImage.cpp).
  std::optional<repository::OsImageVersion> ImageToWrite();
  bool NoteAwaitedImage();
  void RecordOs17Procedure(const std::wstring& movedTo);
  std::wstring ImageWrittenInPartText() const;
  // What the resume finds of the image a record awaits: in place (the records go on), written again
  // now (a restore runs), or not yet (the technician was told why; nothing resumes).
  enum class AwaitedImage { kInPlace, kWriting, kNotYet };
  AwaitedImage CheckAwaitedImage();
  AwaitedImage AwaitedImageWritten(RestoreRecord& awaiting, const repository::OsImageVersion& awaited,
                                   const repository::OsImageVersion& running);
  AwaitedImage AwaitedImageNotWritten(RestoreRecord& awaiting, const repository::OsImageVersion& awaited,
                                      const std::wstring& held);
  AwaitedImage RewriteAwaitedImage(RestoreRecord& awaiting, const repository::OsImageVersion& awaited);
  void SetHelperAutorun();
  void ShowHelperAutorunFailed();
  bool AskFileLocation(std::wstring& path);
  bool OpenEngineHere(const std::wstring& path);
  void ReleaseEngine();
  void ToMenu(const std::wstring& status);
  void EndOperation(const std::wstring& status);

  RestoreSessionView& view_;
  ManagerConfig& config_;
  RestoreRecordKeeper record_;
  Os17Procedure os17_;
  std::unique_ptr<RestoreEngine> engine_;
  std::vector<repository::RestoreComponent*> components_;
  std::vector<repository::RestoreComponent*> incompatible_, maybeIncompatible_, unknownVersion_;
  std::vector<std::pair<repository::RestoreComponent*, int>> verdicts_;
  std::wstring repositoryPath_;
  std::wstring description_;
  std::wstring osImageVersion_;
  PendingFollowUp followUp_;
  bool cloneRunning_ = false;
  // The clone preparation stopped on a repository that is no clone, not on the technician's answer.
  bool cloneRefused_ = false;
  bool force_ = false;
  bool cloneMode_ = false;
  bool osImageOnly_ = false;
  bool rebootNeeded_ = false;
  // The components' programs that ran when the restore started; those of them that do not run
  // after it, the reboot declined.
  std::vector<std::wstring> runningBefore_;
  std::vector<std::wstring> stoppedUntilReboot_;
  bool followUpNeeded_ = false;
  // The restore thread prepares the helper's autorun for the image it writes.
  bool helperAutorunFirst_ = false;
  bool restoreRunning_ = false;
};
