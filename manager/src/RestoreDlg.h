// The restore page and its components dialog. The dialog shows what the restore session asks and
// passes the technician's clicks and the workers' messages (WM_USER + 1 to 7) to it; the road
// itself is the session's (RestoreSession.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ComponentListPage.h"
#include "ComponentsDlgBase.h"
#include "ManagerConfig.h"
#include "PageHost.h"
#include "RestoreSession.h"
#include "ce/ce.h"

class CRestoreDlg;

constexpr ce::UINT WM_RESTORE_DONE = ce::WM_USER + SessionEvent::kRestoreDone;
constexpr ce::UINT WM_RESTORE_ERROR = ce::WM_USER + SessionEvent::kRestoreError;
constexpr ce::UINT WM_OS_IMAGE_REQUIRED = ce::WM_USER + SessionEvent::kOsImageRequired;
constexpr ce::UINT WM_LOAD_ERROR = ce::WM_USER + SessionEvent::kLoadError;
constexpr ce::UINT WM_LOAD_DONE = ce::WM_USER + SessionEvent::kLoadDone;
constexpr ce::UINT WM_OS17_FIRST_STEP_DONE = ce::WM_USER + SessionEvent::kOs17FirstStepDone;
constexpr ce::UINT WM_HELPER_AUTORUN_FAILED = ce::WM_USER + SessionEvent::kHelperAutorunFailed;

// Quits the program, then resets the panel.
void RebootPanel();

class CRestoreComponentsDlg : public CComponentsDlgBase, private RestoreSessionView {
 public:
  // config: where the follow-up records go (the process-wide settings file in the program).
  CRestoreComponentsDlg(PageHost& host, CRestoreDlg& page, ManagerConfig& config);

  bool ChooseFeaturesFile() { return session_.ChooseFeaturesFile(); }
  bool ChooseCloneFile() { return session_.ChooseCloneFile(); }
  bool OpenGivenFile(const std::wstring& path) { return session_.OpenGivenFile(path); }
  bool RunFollowUp(RestoreRecord& record) { return session_.ResumeRecord(record); }
  bool ContinueOs17Downgrade(const std::wstring& path, const std::wstring& programFolder) {
    return session_.ContinueOs17Downgrade(path, programFolder);
  }
  // The boxes into the flags, then the session's run with the ticked ones.
  void Run();
  void Back();
  void OnDetails();

  RestoreSession& Session() { return session_; }
  bool HasEngine() const { return session_.HasEngine(); }
  const std::vector<repository::RestoreComponent*>& Components() const { return session_.Components(); }
  const std::wstring& DescriptionText() const { return session_.DescriptionText(); }
  bool Force() const { return session_.Force(); }
  bool RebootDue() const { return session_.RebootDue(); }
  std::wstring RebootDueText() const { return session_.RebootDueText(); }
  // An error box with its log line (also what the session shows).
  void ShowError(const std::wstring& text, const std::wstring& title) override;

 protected:
  bool OnDialogMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  // A worker's message: its event, when this process posted it, goes to the session.
  void OnWorkerMessage(ce::UINT message, ce::LPARAM lParam);
  // Whether a component's box, of the table or added, is ticked; false for a component without one.
  bool Ticked(const std::wstring& name) const;
  // Boxes below the table for the offered components that have none there, under their display
  // names; the list grows by their height.
  void AddBoxes(const std::vector<OfferedComponent>& offered);
  void RemoveAddedBoxes();
  void EnableAddedBoxes(bool enable);
  // The list's height for the added boxes' rows, and the page's scroll bar with it.
  void ResizeList(int addedRows);

  // RestoreSessionView
  int Ask(const std::wstring& text, const std::wstring& title, ce::UINT type) override;
  int AskTimed(const std::wstring& text, const std::wstring& title, int type, int seconds,
               const std::wstring& countdownText) override;
  std::optional<std::wstring> ChooseRepositoryFile() override;
  void ShowLoading() override;
  void ShowSelection(const std::vector<OfferedComponent>& offered) override;
  void ShowRestorePage() override;
  void ShowRestoreRunning() override;
  void ShowRestoreContinuing() override;
  void ShowRestoring(const std::vector<OfferedComponent>& restored) override;
  void ReturnToMenu(const std::wstring& status) override;
  void EndOperation(const std::wstring& status) override;
  bool StartWorker(ce::LPTHREAD_START_ROUTINE proc, void* job) override;
  EventPoster Poster() override;
  void Reboot() override;
  void Quit() override;

  struct AddedBox {
    std::wstring name;
    int id;
  };

  PageHost& host_;
  CRestoreDlg& page_;
  RestoreSession session_;
  std::vector<AddedBox> added_;
};

class CRestoreDlg : public CComponentListPage {
 public:
  CRestoreDlg(PageHost& host, ManagerConfig& config);
  // True when a file was chosen and loading started.
  bool RestoreFeatures();
  bool RestoreClone();
  bool OpenRepository(const std::wstring& path);
  // Resumes a config.xml record in progress; true when the restore started.
  bool ResumeRestore(RestoreRecord& record);
  // A completed restore's settings wait for the reboot the technician declined.
  bool RebootDue() const { return components_.RebootDue(); }
  std::wstring RebootDueText() const { return components_.RebootDueText(); }
  // The second run of a downgrade across image 17 (started with "-continueWinCeOs17Downgrade").
  bool ContinueOs17Downgrade(const std::wstring& path, const std::wstring& programFolder);
  void EnableButtons(bool run, bool details, bool back);
  CRestoreComponentsDlg& ComponentsDlg() { return components_; }

 protected:
  ce::Dialog& ComponentsDialog() override { return components_; }
  void OnInitPage() override;
  bool OnButton(int id) override;

 private:
  CRestoreComponentsDlg components_;
};
