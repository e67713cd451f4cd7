// The backup page: the technician ticks components and a worker thread writes the repository file.
// It serves a features backup (any available component) and a clone (fixed set but the OS image and
// the custom registry keys, saved on an external drive).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BackupEngine.h"
#include "ComponentListPage.h"
#include "ComponentsDlgBase.h"
#include "PageHost.h"
#include "ce/ce.h"

class CBackupDlg;

constexpr ce::UINT WM_BACKUP_DONE = ce::WM_USER + 1;
constexpr ce::UINT WM_BACKUP_ERROR = ce::WM_USER + 2;

// What the worker thread gets; it owns and deletes the job.
struct BackupJob {
  std::wstring destination;
  BackupEngine* engine = nullptr;
  bool clone = false;
  ce::HWND dialog = nullptr;
};

// Payloads of the worker's messages.
struct BackupDone {};
struct BackupFailure {
  std::wstring text;
};

ce::DWORD BackupThreadProc(void* job);
// The name a repository file is written under until it is complete.
std::wstring PartialRepositoryPath(const std::wstring& destination);
// A name and, when there is one, "Parameters:\n" + the parameter text of each component (INFO).
void LogComponentsForBackup(const std::vector<repository::Component*>& components);
// A clone goes to the SD card or to one of the USB disks, which the panels name "\Hard Disk",
// "\Hard Disk2", …; whole folder names count, so "\Hard DiskBackup" is on the memory card.
bool IsOnExternalDrive(const std::wstring& path);

class CBackupComponentsDlg : public CComponentsDlgBase {
 public:
  CBackupComponentsDlg(PageHost& host, CBackupDlg& page);

  void ShowForBackup() { Prepare(false); }
  void ShowForClone() { Prepare(true); }
  void Run();
  void RunBackup();
  void RunClone();
  // True when a valid file is set afterwards.
  bool ChooseCustomRegFile();

  bool IsCloneMode() const { return cloneMode_; }
  bool SdAnswer() const { return sdAnswer_; }
  const std::wstring& Destination() const { return destination_; }
  const std::wstring& CustomRegistryFile() const { return customRegistryFile_; }
  const std::vector<repository::Component*>& Components() const { return components_; }
  // The file a running backup writes (empty when none runs).
  const std::wstring& RunningPartialPath() const { return runningPartial_; }

 protected:
  bool OnDialogMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  void Prepare(bool clone);
  void OnCommand(int id);
  void ClearCustomRegistryFile();
  void CustomFileCheck();
  bool AskDestination();
  void RunCommonSteps();
  void StartBackupJob();
  void OnBackupCompleted(ce::LPARAM lParam);
  void OnBackupError(ce::LPARAM lParam);
  void EnableAllBoxes(bool enable);

  PageHost& host_;
  CBackupDlg& page_;
  bool sdAnswer_ = false;
  bool cloneMode_ = false;
  std::wstring customRegistryFile_;
  std::wstring destination_;
  std::wstring runningPartial_;
  std::unique_ptr<BackupEngine> engine_;
  std::vector<repository::Component*> components_;
};

class CBackupDlg : public CComponentListPage {
 public:
  explicit CBackupDlg(PageHost& host);

  void ShowForBackup();
  void ShowForClone();
  void SetHeading(const std::wstring& text);
  void EnableRunAndBack(bool run, bool back);
  CBackupComponentsDlg& ComponentsDlg() { return components_; }

 protected:
  ce::Dialog& ComponentsDialog() override { return components_; }
  bool OnButton(int id) override;

 private:
  CBackupComponentsDlg components_;
};
