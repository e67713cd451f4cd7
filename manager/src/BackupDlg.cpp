/*
 * Drives the backup and clone pages: the components dialog builds a backup engine and its
 * components, lets the technician tick boxes and pick a custom registry file and a destination,
 * then hands a job to a worker thread. The worker writes the archive under a ".part" name and
 * moves it over the destination only once it is complete. It reports back by posting
 * WM_BACKUP_DONE or WM_BACKUP_ERROR with an owned payload, which the dialog takes back. Run relies
 * on the engine_ and components_ that Prepare sets up, and the page forwards its Run and Back
 * buttons to the dialog.
 */
#include "BackupDlg.h"

#include <algorithm>
#include <cwchar>

#include "FileDialog.h"
#include "FixedPaths.h"
#include "Log.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegistryTree.h"
#include "OrvaUtils/StringUtils.h"
#include "PostedPayload.h"
#include "Templates.h"

namespace {

// Root folder of the SD card, checked by whole path segments.
const wchar_t* const kSdMemory = L"\\SDMemory";
const wchar_t* const kHardDisk = L"Hard Disk";

using OrvaUtils::IO::Fs;

// Removes a file, or moves it aside to a "_rm_" name when it is held open; true when nothing is
// left under its name.
bool RemoveFile(const std::wstring& path) {
  // A missing file counts as removed; otherwise DeleteOrRename tells whether the name is now free,
  // and the aside name it fills is not used.
  if (!Fs().FileExists(path)) return true;
  std::wstring aside;
  return Fs().DeleteOrRename(aside, path);
}

// Swallows every exception, so the failure path can still delete the archive and post its message.
void CloseQuietly(BackupEngine& engine) {
  try {
    engine.Close();
  } catch (...) {
    // The backup has failed already; the archive is thrown away below.
  }
}

// The payload's ownership travels with the posted message; OnBackupError takes it back with
// posted_payload::Take.
void PostFailure(ce::HWND dialog, const std::wstring& text) {
  posted_payload::Post(dialog, WM_BACKUP_ERROR, std::make_unique<BackupFailure>(BackupFailure{text}));
}

}  // namespace

// For example "\SDMemory\a.vrp" gives "\SDMemory\a.vrp.part", in the same folder as the
// destination.
std::wstring PartialRepositoryPath(const std::wstring& destination) { return destination + L".part"; }

// Example "\Hard Disk2\b.vrp": start is 1, top is "Hard Disk2", the prefix matches ignoring case,
// "2" is a digit, and the path is then tested inside "\Hard Disk2". A bare "Hard Disk" with no
// digits passes the digit loop too.
bool IsOnExternalDrive(const std::wstring& path) {
  if (Fs().IsInsideDirectory(kSdMemory, path)) return true;
  // The first folder of the path must be "Hard Disk" and digits; then the same containment test.
  const std::size_t start = path.find_first_not_of(L'\\');
  if (start == std::wstring::npos) return false;
  // When no backslash follows, find gives npos, the length wraps to a huge value, and substr takes
  // the rest of the path.
  const std::wstring top = path.substr(start, path.find(L'\\', start) - start);
  const std::wstring prefix(kHardDisk);
  if (top.size() < prefix.size() || !OrvaUtils::EqualsNoCase(top.substr(0, prefix.size()), prefix)) return false;
  for (std::size_t i = prefix.size(); i < top.size(); ++i)
    if (top[i] < L'0' || top[i] > L'9') return false;
  return Fs().IsInsideDirectory(L"\\" + top, path);
}

// Info logging is checked once before the loop, which writes each component's name and then its
// parameters.
void LogComponentsForBackup(const std::vector<repository::Component*>& components) {
  if (!LogWanted(kLogInfo)) return;
  for (repository::Component* component : components) {
    LogText(kLogInfo, component->GetName());
    LogParameters(*component);
  }
}

// ---- Worker thread --------------------------------------------------------------------------------

ce::DWORD BackupThreadProc(void* parameter) {
  // Takes ownership of the job that StartBackupJob passed in, so the job is freed however the
  // thread returns.
  std::unique_ptr<BackupJob> job(static_cast<BackupJob*>(parameter));
  LogSystemFamily();
  // The archive is written under a name of its own and replaces the destination only once it is
  // complete: a backup cut short never leaves a file that passes for a repository, and the file the
  // technician chose to replace stays until then.
  const std::wstring partial = PartialRepositoryPath(job->destination);
  // Each failure closes the engine, deletes the partial archive and posts the text; the
  // destination file is left untouched.
  auto fail = [&](const std::wstring& text) {
    CloseQuietly(*job->engine);  // releases the archive before it is deleted
    RemoveFile(partial);
    PostFailure(job->dialog, text);
  };
  try {
    // A .part left behind by an earlier cut-short backup is removed first; if it cannot be
    // removed, nothing is written.
    if (!RemoveFile(partial)) throw OrvaUtils::Exception(L"Cannot delete the existing file " + partial);
    job->engine->SetRepositoryFile(partial);
    if (job->clone) job->engine->BackupForClone();
    else job->engine->Backup();
    // Closed before the move, so the archive is released by the engine when it replaces the
    // destination.
    job->engine->Close();
    if (!Fs().MoveReplacing(partial, job->destination))
      throw OrvaUtils::Exception(L"Cannot move the repository file to " + job->destination);
    posted_payload::Post(job->dialog, WM_BACKUP_DONE, std::make_unique<BackupDone>());
  } catch (const OrvaUtils::Registry::RegistryTreeException& e) {
    LogText(kLogError, L"Backup exception: Exception occurred: " + e.GetMessage());
    fail(L"The given .REG file is not valid. Please use a file in standard .REG format.");
  } catch (const OrvaUtils::Exception& e) {
    fail(ThreadExceptionText(e));
  } catch (const std::exception& e) {
    fail(L"Exception occurred: " + WhatText(e));
  } catch (...) {
    fail(L"Exception occurred: Generic exception");
  }
  return 0;
}

// ---- Components dialog ----------------------------------------------------------------------------

CBackupComponentsDlg::CBackupComponentsDlg(PageHost& host, CBackupDlg& page)
    : CComponentsDlgBase(tmpl::kComponentsBackup), host_(host), page_(page) {}

void CBackupComponentsDlg::EnableAllBoxes(bool enable) {
  EnableComponentBoxes(enable);
  ce::EnableWindow(Item(box::kCustomRegistryFile), enable ? ce::TRUE : ce::FALSE);
}

// Forgets the chosen file and disables its button until the box is ticked again.
void CBackupComponentsDlg::ClearCustomRegistryFile() {
  customRegistryFile_.clear();
  ce::EnableWindow(Item(box::kCustomRegistryFile), ce::FALSE);
}

// Rebuilds everything for one run: a fresh engine, the components it can create that also report
// themselves available, boxes ticked by presence, and in clone mode a narrower set of enabled
// boxes. Components that throw on creation are only logged and left out.
void CBackupComponentsDlg::Prepare(bool clone) {
  cloneMode_ = clone;
  page_.SetHeading(clone ? L"Customize the components if needed:" : L"Choose the components to backup:");

  components_.clear();
  engine_.reset();  // the previous manager and its components go first
  engine_ = CreateBackupEngine();
  for (const auto& name : clone ? CloneList() : FeaturesList()) {
    try {
      components_.push_back(engine_->CreateComponent(name));
    } catch (const OrvaUtils::Exception& e) {
      LogText(kLogInfo, L"Component " + name + L" is not available: " + e.GetMessage());
    } catch (...) {
      LogText(kLogInfo, L"Component " + name + L" is not available");
    }
  }
  // Null results, and components whose availability check throws, are dropped as well.
  std::erase_if(components_, [](repository::Component* component) {
    try {
      return component == nullptr || !component->IsAvailable();
    } catch (...) {
      return true;
    }
  });

  auto present = [this](const std::wstring& name) {
    return std::any_of(components_.begin(), components_.end(), [&](repository::Component* c) {
      return c->GetName() == name;
    });
  };
  // Each features-list box is ticked exactly when its component survived, so in clone mode a
  // feature missing from the clone list ends up unticked.
  for (const auto& name : FeaturesList())
    if (const Entry* entry = FindFlag(name)) *entry->flag = present(name);
  // Group states are computed after their members' flags are set, then all values are pushed to
  // the controls.
  for (const auto& group : Groups()) ComputeGroupState(FindGroup(group.id));
  DoDataExchange(false);

  for (const auto& entry : Table()) {
    // A clone lets the technician choose only the image and the custom keys, and only what the panel has.
    bool enable = (!clone || entry.name == L"WinCEOSImage" || entry.name == L"CustomRegistryKeys") && *entry.flag;
    EnableComponent(entry.name, enable);
  }

  // The custom keys always start unticked and with no file, whatever the previous run left.
  SetComponentTicked(L"CustomRegistryKeys", false);
  ClearCustomRegistryFile();
  page_.EnableRunAndBack(true, true);
}

// Reads the boxes into the flags first, so both paths see what the technician ticked.
void CBackupComponentsDlg::Run() {
  DoDataExchange(true);
  if (cloneMode_) RunClone();
  else RunBackup();
}

// Asks for a file only when the custom keys are ticked and no file is chosen yet; a cancelled
// choice unticks the box.
void CBackupComponentsDlg::CustomFileCheck() {
  if (!Flag(L"CustomRegistryKeys") || !customRegistryFile_.empty()) return;
  ce::MessageBoxW(Handle(), L"Please select a custom registry file that you want to backup, if you have one.",
                  L"Backup", ce::MB_OK | ce::MB_ICONINFORMATION);
  ChooseCustomRegFile();
}

// Returns true when a valid file is kept or chosen, and false on cancel. Answering No to the
// replace question keeps the current file and counts as success; an invalid file is reported and
// the question repeats.
bool CBackupComponentsDlg::ChooseCustomRegFile() {
  if (!customRegistryFile_.empty()) {
    int answer = ce::MessageBoxW(
        Handle(), L"You have already specified a custom registry file.\nDo you want to replace it with another file?",
        L"Custom registry file", ce::MB_YESNO | ce::MB_ICONINFORMATION);
    if (answer != ce::IDYES) return true;
  }
  for (;;) {
    const std::optional<std::wstring> file = AskForFile(Handle(), RegistryFileRequest());
    if (!file) {
      ClearCustomRegistryFile();
      SetComponentTicked(L"CustomRegistryKeys", false);
      return false;
    }
    // A file is valid when it loads into a registry tree without throwing; the tree itself is then
    // discarded.
    bool valid = false;
    try {
      OrvaUtils::Registry::RegistryTree tree;
      OrvaUtils::Registry::LoadRegFile(tree, *file);
      valid = true;
    } catch (...) {
    }
    if (valid) {
      customRegistryFile_ = *file;
      ce::EnableWindow(Item(box::kCustomRegistryFile), ce::TRUE);
      return true;
    }
    ce::MessageBoxW(Handle(),
                    L"The given file is not valid.\nPlease use a standard 'Windows Registry Editor Version 5.00' "
                    L"file.\nThe format is described in the registry documentation of the Windows platform "
                    L"(.reg files).",
                    L"Custom registry file", ce::MB_OK | ce::MB_ICONERROR);
  }
}

// Suggests the local date as the file name: year, month and day, each at least two digits and
// joined by dashes.
bool CBackupComponentsDlg::AskDestination() {
  ce::SYSTEMTIME now{};
  ce::GetLocalTime(&now);
  wchar_t name[32] = {0};
  std::swprintf(name, 32, L"%02d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
  const std::optional<std::wstring> file = AskForFile(Handle(), RepositorySaveRequest(name));
  if (!file) return false;
  destination_ = *file;
  return true;
}

void CBackupComponentsDlg::RunBackup() {
  // A repository of nothing restores nothing: the technician is told, and nothing is written.
  const bool anyTicked = std::any_of(components_.begin(), components_.end(), [this](repository::Component* c) {
    const Entry* entry = FindFlag(c->GetName());
    return entry == nullptr || *entry->flag;
  });
  if (!anyTicked) {
    LogText(kLogInfo, L"Backup not started: no component is selected");
    ce::MessageBoxW(Handle(), L"No component is selected.\nPlease tick the components to backup.", L"Backup",
                    ce::MB_OK | ce::MB_ICONINFORMATION);
    return;
  }
  // A cancelled file choice only unticks the custom keys, and the backup still goes on to the
  // destination question.
  CustomFileCheck();
  if (!AskDestination()) return;
  RunCommonSteps();
}

// Repeats the destination question until a path on an external drive is chosen or the technician
// cancels.
void CBackupComponentsDlg::RunClone() {
  for (;;) {
    if (!AskDestination()) return;
    // Whole path segments: "\SDMemoryX\a.vrp" is not on the SD card.
    const bool onSd = Fs().IsInsideDirectory(kSdMemory, destination_);
    if (onSd) {
      // A clone saved on the SD card does not also back up the card.
      sdAnswer_ = false;
    } else if (Fs().DirectoryExists(kSdMemory)) {
      sdAnswer_ = ce::MessageBoxW(Handle(), L"An SD memory card is present. Do you want to backup it?", L"Clone",
                                  ce::MB_OKCANCEL | ce::MB_ICONINFORMATION) == ce::IDOK;
    }
    // The SD card counts as external, as does a top folder named "Hard Disk" followed by digits.
    if (IsOnExternalDrive(destination_)) {
      CustomFileCheck();
      RunCommonSteps();
      return;
    }
    ShowError(L"The clone must be saved in an external drive", L"Error");
  }
}

void CBackupComponentsDlg::RunCommonSteps() {
  // Drops the unticked components, while one without a box stays.
  std::erase_if(components_, [this](repository::Component* component) {
    const Entry* entry = FindFlag(component->GetName());
    return entry != nullptr && !*entry->flag;
  });
  // Every component is added to the engine before any parameters are set.
  for (repository::Component* component : components_) engine_->AddComponent(component);
  for (repository::Component* component : components_) {
    const std::wstring name = component->GetName();
    if (name == L"CustomRegistryKeys") {
      component->SetParameter(L"RegFile", customRegistryFile_);
    } else if (name == L"FileSystem") {
      // The manager's folder, the panel link and one fixed file are each passed as paths to ignore
      // in the file system backup.
      component->SetParameter(L"IgnorePath", GetManagerFolder());
      component->SetParameter(L"IgnorePath", GetControlPanelLinkPath());
      component->SetParameter(L"IgnorePath", L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl");
      // The SD card is included only in a clone, and only when the technician agreed.
      if (cloneMode_ && sdAnswer_) component->SetParameter(L"CloneSD", L"1");
    }
  }
  StartBackupJob();
}

// The job holds a raw engine pointer, so engine_ must stay alive until the worker posts its
// result; the dialog's handle is where that result is posted.
void CBackupComponentsDlg::StartBackupJob() {
  auto job = std::make_unique<BackupJob>(BackupJob{destination_, engine_.get(), cloneMode_, Handle()});
  if (LogWanted(kLogInfo)) {
    LogText(kLogInfo, std::wstring(L"--- Backup (Clone = ") + (cloneMode_ ? L"1" : L"0") + L") ----");
    LogText(kLogInfo, L"Destination: " + destination_);
    LogText(kLogInfo, L"Components and parameters:");
    LogComponentsForBackup(components_);
    LogText(kLogInfo, L"--------------------------");
  }
  EnableAllBoxes(false);
  page_.EnableRunAndBack(false, false);
  host_.StartStatusAnimation(L"Backup in progress");
  host_.SetBackupRunning();
  // Kept while the worker runs; both result handlers clear it.
  runningPartial_ = PartialRepositoryPath(destination_);
  // If the thread cannot start, the job is freed here and a failure is posted just as the worker
  // would post one, so the same error handler restores the page.
  ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, &BackupThreadProc, job.get(), 0, nullptr));
  if (!thread) {
    job.reset();
    PostFailure(Handle(), L"Exception occurred: Cannot start the backup thread");
    return;
  }
  job.release();  // the thread owns it now
}

void CBackupComponentsDlg::OnBackupCompleted(ce::LPARAM lParam) {
  if (!posted_payload::Take<BackupDone>(lParam)) return;  // not from our worker
  runningPartial_.clear();
  host_.EnableMenu(true);
  host_.SetStatus(L"Backup completed.");
  host_.SetIdle();
  // After a backup only Back is enabled; Run stays off until the page is prepared again.
  page_.EnableRunAndBack(false, true);
  LogText(kLogInfo, L"Backup correctly completed");
}

void CBackupComponentsDlg::OnBackupError(ce::LPARAM lParam) {
  std::unique_ptr<BackupFailure> failure = posted_payload::Take<BackupFailure>(lParam);
  if (!failure) return;  // not from our worker
  runningPartial_.clear();
  // The technician sees a generic message, and the worker's text goes only to the log.
  ShowError(L"Backup error.", L"Error");
  host_.EnableMenu(true);
  host_.SetStatus(L"Backup error.");
  host_.SetIdle();
  page_.EnableRunAndBack(false, true);
  LogText(kLogInfo, L"Backup error: " + failure->text);
}

void CBackupComponentsDlg::OnCommand(int id) {
  // Ticking the custom keys box enables the file button, and unticking it also forgets the chosen
  // file.
  if (id == box::kCustomRegistryKeys) {
    DoDataExchange(true, id);
    const bool ticked = Flag(L"CustomRegistryKeys");
    ce::EnableWindow(Item(box::kCustomRegistryFile), ticked ? ce::TRUE : ce::FALSE);
    if (!ticked) customRegistryFile_.clear();
  } else if (id == box::kCustomRegistryFile) {
    ChooseCustomRegFile();
  } else {
    OnBoxClicked(id);
  }
}

bool CBackupComponentsDlg::OnDialogMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam,
                                           ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      InitBoxes();
      result = ce::FALSE;
      return true;
    case ce::WM_COMMAND:
      // Among commands only button clicks are handled; any other notification is left to the
      // default handling.
      if (ce::HIWORD(wParam) != ce::BN_CLICKED) return false;
      // Library exceptions from a click are logged and swallowed so they do not escape the dialog
      // procedure; other exceptions pass on.
      try {
        OnCommand(ce::LOWORD(wParam));
      } catch (const OrvaUtils::Exception& e) {
        LogException(e, L"Backup components");
      }
      return true;
    case WM_BACKUP_DONE:
      OnBackupCompleted(lParam);
      return true;
    case WM_BACKUP_ERROR:
      OnBackupError(lParam);
      return true;
    default:
      return false;
  }
}

// ---- Backup page ----------------------------------------------------------------------------------

CBackupDlg::CBackupDlg(PageHost& host) : CComponentListPage(tmpl::kBackupPage, host), components_(host, *this) {}

void CBackupDlg::ShowForBackup() {
  components_.ShowForBackup();
  ScrollToTop();
}

void CBackupDlg::ShowForClone() {
  components_.ShowForClone();
  ScrollToTop();
}

void CBackupDlg::SetHeading(const std::wstring& text) { ce::SetDlgItemTextW(Handle(), ctl::kBackupHeading, text.c_str()); }

void CBackupDlg::EnableRunAndBack(bool run, bool back) {
  ce::EnableWindow(Item(ce::IDOK), run ? ce::TRUE : ce::FALSE);
  ce::EnableWindow(Item(ce::IDCANCEL), back ? ce::TRUE : ce::FALSE);
}

// A Run failure that escapes the components dialog is logged and shown here, and the page is
// otherwise left as it was.
bool CBackupDlg::OnButton(int id) {
  if (id == ce::IDOK) {
    try {
      components_.Run();
    } catch (const OrvaUtils::Exception& e) {
      LogException(e, L"Backup");
      components_.ShowError(L"Backup error.", L"Error");
    }
    return true;
  }
  if (id == ce::IDCANCEL) {
    // Escape reaches here too; only an enabled Back leaves the page.
    if (ce::IsWindowEnabled(Item(ce::IDCANCEL))) Host().ShowPage(PageHost::kMenuPage);
    return true;
  }
  return false;
}
