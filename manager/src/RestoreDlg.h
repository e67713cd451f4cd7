// The restore page: a repository file loaded on a worker thread, its components checked against the
// panel, the technician's questions and choices, the restore thread, follow-up records that carry
// an image change across a reboot, and the details page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BackupDlg.h"
#include "ComponentsDlgCommon.h"
#include "ManagerConfig.h"
#include "RestoreEngine.h"
#include "ce/ce.h"

class CMainDlg;
class CRestoreDlg;

constexpr ce::UINT WM_RESTORE_DONE = ce::WM_USER + 1;
constexpr ce::UINT WM_RESTORE_ERROR = ce::WM_USER + 2;
constexpr ce::UINT WM_OS_IMAGE_REQUIRED = ce::WM_USER + 3;
constexpr ce::UINT WM_LOAD_ERROR = ce::WM_USER + 4;
constexpr ce::UINT WM_LOAD_DONE = ce::WM_USER + 5;

// Verdicts of the compatibility evaluation.
enum Verdict { kCompatible = 0, kUpToDate = 1, kMaybeIncompatible = 2, kIncompatible = 3, kUnknownVersion = 4 };
// The verdict of a component's compatibility answer.
int VerdictOfCheck(std::int32_t check);
// Asks the component; a check that throws counts as incompatible.
int EvaluateComponent(repository::RestoreComponent& component);

// The follow-up repository of an image change that restores nothing else.
std::wstring GetOsConfigRepositoryPath();

// Payloads of the worker threads' messages.
struct LoadDone {
  std::unique_ptr<RestoreEngine> engine;
};
struct WorkerText {
  std::wstring text;
};
struct RestoreDone {};

struct LoadJob {
  std::wstring path;
  ce::HWND dialog = nullptr;
};
struct RestoreJob {
  RestoreEngine* engine = nullptr;
  ce::HWND dialog = nullptr;
};
// Opens the repository and reads its components; null, the text for the technician and a log line
// when it cannot.
std::unique_ptr<RestoreEngine> LoadRepository(const std::wstring& path, std::wstring& error);
ce::DWORD LoadThreadProc(void* job);
ce::DWORD RestoreThreadProc(void* job);
// Quits the program, then resets the panel.
void RebootPanel();

// name (display name) v. version, the details text and the parameters of each component (INFO).
void LogComponentsForRestore(const std::vector<repository::RestoreComponent*>& components);

class CRestoreComponentsDlg : public CComponentsPage {
 public:
  CRestoreComponentsDlg(CMainDlg& main, CRestoreDlg& page);
  ~CRestoreComponentsDlg() override;

  bool ChooseFeaturesFile();
  bool ChooseCloneFile();
  bool OpenGivenFile(const std::wstring& path);
  bool RunFollowUp(RestoreRecord& record);
  void Run();
  void Back();
  void OnDetails();

  bool HasEngine() const { return engine_ != nullptr; }
  const std::vector<repository::RestoreComponent*>& Components() const { return components_; }
  const std::wstring& DescriptionText() const { return description_; }
  bool Force() const { return force_; }

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  bool ChooseRepositoryFile();
  bool StartLoading();
  void OnLoadError(ce::LPARAM lParam);
  void OnLoadCompleted(ce::LPARAM lParam);
  bool ConfirmRepositoryKind();
  void BuildDescription();
  void SetRestoreParameters(bool ignoreApplet);
  void EvaluateCompatibility();
  int VerdictOf(repository::RestoreComponent* component) const;
  std::wstring JoinNames(const std::vector<repository::RestoreComponent*>& list) const;
  bool PrepareFeaturesRestore();
  bool PrepareCloneRestore();
  bool CheckClone();
  void RunSteps(bool features);
  void SetForceParameters();
  bool IsFollowUpNeeded();
  void BackupOsConfiguration();
  bool BackupOsConfigurationFile();
  void StartRestore();
  void StartRestoreThread();
  void OnRestoreCompleted(ce::LPARAM lParam);
  void OnRestoreError(ce::LPARAM lParam);
  void OnOsImageRequired(ce::LPARAM lParam);
  void RestoreOsImageOnly(const std::wstring& path);
  void OnOsImageRestoreFailed();
  bool AskRebootNow(bool resumed);
  void SaveFollowUpRecord();
  bool AskFileLocation(std::wstring& path);
  bool OpenEngineHere(const std::wstring& path);
  void ReleaseEngine();
  void ToMenu(const std::wstring& status);
  void EndOperation(const std::wstring& status);
  void OnCommand(int id);

  CMainDlg& main_;
  CRestoreDlg& page_;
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

class CRestoreDlg : public ce::Dialog {
 public:
  explicit CRestoreDlg(CMainDlg& main);
  // True when a file was chosen and loading started.
  bool RestoreFeatures();
  bool RestoreClone();
  bool OpenRepository(const std::wstring& path);
  // Resumes a config.xml record in progress; true when the restore started.
  bool ResumeRestore(RestoreRecord& record);
  void EnableButtons(bool run, bool details, bool back);
  CRestoreComponentsDlg& ComponentsDlg() { return components_; }

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  void OnVScroll(ce::WORD code, int position);
  CMainDlg& main_;
  CClippingWnd clipping_;
  CRestoreComponentsDlg components_;
};

class CRestoreInfoDlg : public ce::Dialog {
 public:
  explicit CRestoreInfoDlg(CMainDlg& main);
  void SetText(const std::wstring& text);

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  CMainDlg& main_;
};
