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
// - The OS-image-17 helper (WinCeOsImage17Helper) becomes a member of the session and rides in
//   RestoreJob: Detect in OnLoadCompleted after the component log; ConfirmOs17Update after the
//   questions, in PrepareFeaturesRestore before the selection is offered and in
//   PrepareCloneRestore between CheckClone and RunSteps (a "no" ends like a cancelled question);
//   its first part in RestoreThreadProc before Restore, where a downgrade ends with a new
//   SessionEvent kind (WM_USER + 6) that Deliver hands to OnOs17DowngradeFirstStep; its record in
//   OnRestoreCompleted beside SaveFollowUpRecord. The second program run, ContinueOs17Downgrade, is
//   an entry beside RunFollowUp that opens the repository with OpenEngineHere and ends in
//   StartRestore. Its cases are new rows in the tables of restore_session_test.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ManagerConfig.h"
#include "RestoreEngine.h"
#include "RestoreSessionView.h"
#include "RestoreWorkers.h"

// Verdicts of the compatibility evaluation.
enum Verdict { kCompatible = 0, kUpToDate = 1, kMaybeIncompatible = 2, kIncompatible = 3, kUnknownVersion = 4 };
// The verdict of a component's compatibility answer.
int VerdictOfCheck(std::int32_t check);
// Asks the component; a check that throws counts as incompatible.
int EvaluateComponent(repository::RestoreComponent& component);

// The follow-up repository of an image change that restores nothing else.
std::wstring GetOsConfigRepositoryPath();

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
  void OnRestoreError(const std::wstring& text);
  void OnOsImageRequired(const std::wstring& version);

  // ---- State
  bool HasEngine() const { return engine_ != nullptr; }
  bool IsRestoreRunning() const { return restoreRunning_; }
  const std::vector<repository::RestoreComponent*>& Components() const { return components_; }
  const std::wstring& DescriptionText() const { return description_; }
  const std::wstring& RepositoryPath() const { return repositoryPath_; }
  const std::wstring& OsImageVersion() const { return osImageVersion_; }
  bool Force() const { return force_; }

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
  bool BackupOsConfigurationFile();
  void StartRestore();
  void StartRestoreThread();
  void RestoreOsImageOnly(const std::wstring& path);
  void OnOsImageRestoreFailed();
  bool AskRebootNow(bool resumed);
  bool SaveFollowUpRecord();
  void SetHelperAutorun();
  bool AskFileLocation(std::wstring& path);
  bool OpenEngineHere(const std::wstring& path);
  void ReleaseEngine();
  void ToMenu(const std::wstring& status);
  void EndOperation(const std::wstring& status);

  RestoreSessionView& view_;
  ManagerConfig& config_;
  std::unique_ptr<RestoreEngine> engine_;
  std::vector<repository::RestoreComponent*> components_;
  std::vector<repository::RestoreComponent*> incompatible_, maybeIncompatible_, unknownVersion_;
  std::vector<std::pair<repository::RestoreComponent*, int>> verdicts_;
  std::wstring repositoryPath_;
  std::wstring description_;
  std::wstring osImageVersion_;
  std::wstring followUpRepository_;
  std::vector<std::wstring> followUpComponents_;
  RestoreRecord* resumed_ = nullptr;
  bool cloneRunning_ = false;
  bool force_ = false;
  bool cloneMode_ = false;
  bool osImageOnly_ = false;
  bool rebootNeeded_ = false;
  bool followUpNeeded_ = false;
  bool restoreRunning_ = false;
};
