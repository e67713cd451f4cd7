#include "RestoreDlg.h"

#include <algorithm>
#include <sstream>

#include "BackupEngine.h"
#include "CommandLine.h"
#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "Log.h"
#include "MainDlg.h"
#include "OrvaUtils/IFileSystem.h"
#include "PostedPayload.h"
#include "Templates.h"
#include "TimedMessageBox.h"
#include "ce/power.h"
#include "repository/ComponentHelpers.h"
#include "repository/Exceptions.h"

namespace {

OrvaUtils::IO::IFileSystem& Fs() { return *OrvaUtils::IO::IFileSystem::Instance(); }

const wchar_t* const kOsImage = L"WinCEOSImage";

void PostText(ce::HWND dialog, ce::UINT message, const std::wstring& text) {
  posted_payload::Post(dialog, message, std::make_unique<WorkerText>(WorkerText{text}));
}

bool Contains(const std::vector<repository::RestoreComponent*>& list, const std::wstring& name) {
  return std::any_of(list.begin(), list.end(), [&](repository::RestoreComponent* c) { return c->GetName() == name; });
}

const std::wstring kUnknownVersionText =
    L"\n\nPlease update the Vestrum to make sure they are compatible with the current platform.\nYou can optionally "
    L"avoid to update it and continue, disabling checks.\nPress 'Yes' to enable the components with unknown "
    L"versions, press 'No' to disable them.";

}  // namespace

int VerdictOfCheck(std::int32_t check) {
  switch (check) {
    case 0:
      return kCompatible;
    case 1:
    case 3:
      return kMaybeIncompatible;
    case 2:
      return kUpToDate;
    case 8:
      return kUnknownVersion;
    default:
      return kIncompatible;
  }
}

int EvaluateComponent(repository::RestoreComponent& component) {
  LogText(kLogInfo, L"Can restore component: " + component.GetName());
  try {
    const std::int32_t check = component.CheckCompatibility();
    LogText(kLogInfo, L"Result: " + std::to_wstring(check));
    return VerdictOfCheck(check);
  } catch (...) {
    LogText(kLogError, L"Exception caught; incompatible");
    return kIncompatible;
  }
}

std::wstring GetOsConfigRepositoryPath() { return std::wstring(GetManagerFolder()) + L"\\OSConfig.vrp"; }

void LogComponentsForRestore(const std::vector<repository::RestoreComponent*>& components) {
  if (!LogWanted(kLogInfo)) return;
  for (repository::RestoreComponent* component : components) {
    LogText(kLogInfo, component->GetName() + L" (" + component->GetDisplayName() + L") v. " +
                          std::to_wstring(component->GetComponentVersion()));
    LogText(kLogInfo, L"Description: " + component->GetDetailsText());
    LogParameters(*component);
  }
}

// ---- Worker threads -------------------------------------------------------------------------------

std::unique_ptr<RestoreEngine> LoadRepository(const std::wstring& path, std::wstring& error) {
  error = L"Invalid VRP file given";
  try {
    std::unique_ptr<RestoreEngine> engine = OpenRestoreEngine(path);
    engine->GetComponents();
    return engine;
  } catch (const repository::RuntimeOutdatedException&) {
    LogText(kLogInfo, L"Load exception: Runtime is outdated");
    error = L"The given file is newer than the ORVA Vestrum, and is not supported.\nPlease update the ORVA Vestrum.";
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"Load exception: " + e.GetMessage());
  } catch (const std::exception& e) {
    // Malformed text inside the archive raises the UTF-8 library's own exceptions.
    LogText(kLogError, L"Load exception: " + WhatText(e));
  } catch (...) {
    LogText(kLogError, L"Load exception: Generic exception");
  }
  return nullptr;
}

ce::DWORD LoadThreadProc(void* parameter) {
  std::unique_ptr<LoadJob> job(static_cast<LoadJob*>(parameter));
  LogSystemFamily();
  std::wstring error;
  if (std::unique_ptr<RestoreEngine> engine = LoadRepository(job->path, error))
    posted_payload::Post(job->dialog, WM_LOAD_DONE, std::make_unique<LoadDone>(LoadDone{std::move(engine)}));
  else
    PostText(job->dialog, WM_LOAD_ERROR, error);
  return 0;
}

ce::DWORD RestoreThreadProc(void* parameter) {
  std::unique_ptr<RestoreJob> job(static_cast<RestoreJob*>(parameter));
  try {
    if (!job->engine->HasEnoughSpace()) {
      PostText(job->dialog, WM_RESTORE_ERROR, L"Not enough free space on disk");
    } else if (!job->engine->IsValid()) {
      PostText(job->dialog, WM_RESTORE_ERROR, L"The given file is corrupted. No restore performed.");
    } else {
      job->engine->Restore();
      job->engine->Close();
      posted_payload::Post(job->dialog, WM_RESTORE_DONE, std::make_unique<RestoreDone>());
    }
  } catch (const OsImageNotInRepository& e) {
    PostText(job->dialog, WM_OS_IMAGE_REQUIRED, e.Version());
  } catch (const OrvaUtils::Exception& e) {
    LogException(e, L"Restore error");
    PostText(job->dialog, WM_RESTORE_ERROR, ThreadExceptionText(e));
  } catch (const std::exception& e) {
    LogText(kLogError, L"Restore error: " + WhatText(e));
    PostText(job->dialog, WM_RESTORE_ERROR, L"Exception occurred: " + WhatText(e));
  } catch (...) {
    PostText(job->dialog, WM_RESTORE_ERROR, L"Exception occurred: Generic exception");
  }
  return 0;
}

// ---- Components dialog ----------------------------------------------------------------------------

CRestoreComponentsDlg::CRestoreComponentsDlg(CMainDlg& main, CRestoreDlg& page)
    : CComponentsPage(tmpl::kComponentsRestore), main_(main), page_(page) {}

CRestoreComponentsDlg::~CRestoreComponentsDlg() = default;

void CRestoreComponentsDlg::ReleaseEngine() {
  components_.clear();
  incompatible_.clear();
  maybeIncompatible_.clear();
  unknownVersion_.clear();
  verdicts_.clear();
  engine_.reset();
}

void CRestoreComponentsDlg::ToMenu(const std::wstring& status) {
  main_.SetStatus(status);
  main_.SetIdle();
  main_.EnableMenu();
  main_.ShowPage(CMainDlg::kMenuPage);
}

// The end of a restore: only Back leaves the page; Run stays off until another repository loads.
void CRestoreComponentsDlg::EndOperation(const std::wstring& status) {
  restoreRunning_ = false;
  page_.EnableButtons(false, false, true);
  main_.EnableMenu();
  main_.SetIdle();
  main_.SetStatus(status);
}

// ---- Choosing and loading -------------------------------------------------------------------------

bool CRestoreComponentsDlg::ChooseRepositoryFile() {
  wchar_t file[ce::MAX_PATH + 1] = {0};
  ce::OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = Handle();
  ofn.lpstrFilter = L"Backup files(*.vrp)\0*.vrp\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = ce::MAX_PATH;
  ofn.lpstrDefExt = L"vrp";
  ofn.Flags = ce::OFN_FILEMUSTEXIST | ce::OFN_HIDEREADONLY;
  if (!ce::GetOpenFileNameW(&ofn)) return false;
  repositoryPath_ = file;
  return true;
}

bool CRestoreComponentsDlg::ChooseFeaturesFile() {
  cloneMode_ = false;
  resumed_ = nullptr;
  return ChooseRepositoryFile() && StartLoading();
}

bool CRestoreComponentsDlg::ChooseCloneFile() {
  cloneMode_ = true;
  resumed_ = nullptr;
  return ChooseRepositoryFile() && StartLoading();
}

bool CRestoreComponentsDlg::OpenGivenFile(const std::wstring& path) {
  if (!Fs().FileExists(path)) {
    ShowError(L"Non-existing VRP file.", L"Error");
    return false;
  }
  repositoryPath_ = path;
  cloneMode_ = false;
  resumed_ = nullptr;
  return StartLoading();
}

bool CRestoreComponentsDlg::StartLoading() {
  auto job = std::make_unique<LoadJob>(LoadJob{repositoryPath_, Handle()});
  LogText(kLogInfo, L"Start loading of VRP: " + repositoryPath_);
  EnableComponentBoxes(false);
  page_.EnableButtons(false, false, false);
  main_.StartStatusAnimation(L"Loading");
  ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, &LoadThreadProc, job.get(), 0, nullptr));
  if (!thread) {
    PostText(Handle(), WM_LOAD_ERROR, L"Invalid VRP file given");
    return true;
  }
  job.release();  // the thread owns it now
  return true;
}

void CRestoreComponentsDlg::OnLoadError(ce::LPARAM lParam) {
  std::unique_ptr<WorkerText> text = posted_payload::Take<WorkerText>(lParam);
  if (!text) return;  // not from our worker
  ShowError(text->text, L"Error");
  ToMenu(L"Load error.");
  LogText(kLogInfo, L"Load error: " + text->text);
}

void CRestoreComponentsDlg::BuildDescription() {
  std::wostringstream out;
  for (repository::RestoreComponent* component : engine_->GetComponents()) {
    out << component->GetDisplayName() << L" ---\n";
    if (!component->GetDistributions().empty()) {
      repository::FormatDistributions(out, component->GetDistributions());
      out << L"\n";
    }
    const std::wstring details = component->GetDetailsText();
    if (!details.empty()) out << details << L"\n";
    out << L"\n";
  }
  description_ = out.str();
}

void CRestoreComponentsDlg::OnLoadCompleted(ce::LPARAM lParam) {
  std::unique_ptr<LoadDone> done = posted_payload::Take<LoadDone>(lParam);
  if (!done) return;  // not from our worker
  ReleaseEngine();
  engine_ = std::move(done->engine);
  BuildDescription();
  force_ = false;
  LogText(kLogInfo, L"Load completed");
  LogText(kLogInfo, L"Components found:");
  LogComponentsForRestore(engine_->GetComponents());

  if (!ConfirmRepositoryKind()) {
    ReleaseEngine();
    ToMenu(L"Canceled.");
    return;
  }
  if (engine_->IsClone()) {
    if (!PrepareCloneRestore()) {
      ReleaseEngine();
      ToMenu(L"Restore error.");
    }
  } else if (!PrepareFeaturesRestore()) {
    ReleaseEngine();
    ToMenu(L"Canceled.");
  }
}

bool CRestoreComponentsDlg::ConfirmRepositoryKind() {
  const bool cloneRepository = engine_->IsClone();
  std::wstring question;
  if (cloneMode_ && cloneRepository) {
    question = L"The selected VRP is a clone repository.\nDo you want to restore the system using the selected "
               L"configuration?";
  } else if (cloneMode_) {
    question = L"The selected .VRP file contains a features backup, not a system clone snapshot.\n\nDo you still "
               L"want to procede to restore the saved software features?";
  } else if (cloneRepository) {
    question = L"The selected .VRP file contains a system clone, not features backup.\n\nDo you still want to "
               L"procede to restore the full clone snapshot?";
  } else {
    return true;
  }
  if (ce::MessageBoxW(Handle(), question.c_str(), L"Restore", ce::MB_YESNO | ce::MB_ICONINFORMATION) != ce::IDYES)
    return false;
  if (cloneMode_ && !cloneRepository) main_.ShowPage(CMainDlg::kRestorePage);
  return true;
}

// ---- Compatibility and preparation ----------------------------------------------------------------

void CRestoreComponentsDlg::SetRestoreParameters(bool ignoreApplet) {
  for (repository::RestoreComponent* component : components_) {
    const std::wstring name = component->GetName();
    if (name == L"CastrelHMI" || name == L"TessarynRuntime") {
      component->SetParameter(L"OperationType", L"Restore");
    } else if (name == L"FileSystem") {
      component->SetParameter(L"IgnorePath", GetManagerFolder());
      if (ignoreApplet) component->SetParameter(L"IgnorePath", GetControlPanelLinkPath());
      component->SetParameter(L"IgnorePath", L"\\MMCMemory\\CopyToWindows\\ORVAVestrum.cpl");
    } else if (name == kOsImage && Fs().FileExists(GetOsImageCompatibilityPath())) {
      component->SetParameter(L"CompatibilityTable", GetOsImageCompatibilityPath());
    }
  }
}

void CRestoreComponentsDlg::EvaluateCompatibility() {
  incompatible_.clear();
  maybeIncompatible_.clear();
  unknownVersion_.clear();
  verdicts_.clear();
  for (repository::RestoreComponent* component : components_) {
    const int verdict = EvaluateComponent(*component);
    verdicts_.emplace_back(component, verdict);
    if (verdict == kIncompatible) incompatible_.push_back(component);
    else if (verdict == kMaybeIncompatible) maybeIncompatible_.push_back(component);
    else if (verdict == kUnknownVersion) unknownVersion_.push_back(component);
  }
}

int CRestoreComponentsDlg::VerdictOf(repository::RestoreComponent* component) const {
  for (const auto& [c, verdict] : verdicts_)
    if (c == component) return verdict;
  return kCompatible;
}

std::wstring CRestoreComponentsDlg::JoinNames(const std::vector<repository::RestoreComponent*>& list) const {
  std::wstring text;
  for (repository::RestoreComponent* component : list) {
    if (!text.empty()) text += L", ";
    text += component->GetDisplayName();
  }
  return text;
}

bool CRestoreComponentsDlg::PrepareFeaturesRestore() {
  components_ = engine_->GetComponents();
  SetRestoreParameters(true);
  EvaluateCompatibility();

  const ce::UINT doubtful = ce::MB_YESNOCANCEL | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2;
  if (!incompatible_.empty()) {
    const std::wstring text = L"The repository contains incompatible components:\n\n" + JoinNames(incompatible_) +
                              L"\n\nThese components are disabled. Do you want to continue the restore only with "
                              L"the valid components?";
    if (ce::MessageBoxW(Handle(), text.c_str(), L"Restore", ce::MB_YESNO | ce::MB_ICONEXCLAMATION) != ce::IDYES)
      return false;
  } else if (!maybeIncompatible_.empty()) {
    const std::wstring text =
        L"The repository may contains incompatible components:\n\n" + JoinNames(maybeIncompatible_) +
        L"\n\nIf you are sure that those components are compatible with the current platform, you can selectively "
        L"enable them and force the restore.\nDo you want to manually choose what component to force? If you "
        L"choose 'No' the restore will continue without the components above.";
    const int answer = ce::MessageBoxW(Handle(), text.c_str(), L"Restore", doubtful);
    if (answer == ce::IDCANCEL) return false;
    force_ = answer == ce::IDYES;
  } else if (!unknownVersion_.empty()) {
    const std::wstring text =
        L"The repository contains components with unknown version:\n\n" + JoinNames(unknownVersion_) +
        kUnknownVersionText;
    const int answer = ce::MessageBoxW(Handle(), text.c_str(), L"Restore", doubtful);
    if (answer == ce::IDCANCEL) return false;
    force_ = answer == ce::IDYES;
  }

  std::erase_if(components_, [this](repository::RestoreComponent* c) {
    const int verdict = VerdictOf(c);
    if (verdict == kIncompatible) return true;
    return !force_ && (verdict == kMaybeIncompatible || verdict == kUnknownVersion);
  });
  for (const auto& entry : Table()) {
    auto it = std::find_if(components_.begin(), components_.end(),
                           [&](repository::RestoreComponent* c) { return c->GetName() == entry.name; });
    *entry.flag = it != components_.end() && VerdictOf(*it) <= kUpToDate;
  }
  for (const auto& group : Groups()) ComputeGroupState(FindGroup(group.id));
  DoDataExchange(false);
  for (const auto& entry : Table()) EnableComponent(entry.name, Contains(components_, entry.name));
  page_.EnableButtons(true, true, true);
  main_.SetStatus(L"Load completed.");
  cloneRunning_ = false;
  return true;
}

bool CRestoreComponentsDlg::CheckClone() {
  if (!Contains(components_, L"FileSystem")) {
    LogText(kLogInfo, L"The clone does not contain FileSystem component");
    ShowError(L"The selected VRP file is an invalid clone repository.", L"Error");
    return false;
  }
  EvaluateCompatibility();
  if (!incompatible_.empty()) {
    const std::wstring text = L"The repository contains incompatible components:\n\n" + JoinNames(incompatible_) +
                              L"\n\nThe restore has been canceled.";
    ce::MessageBoxW(Handle(), text.c_str(), L"Restore", ce::MB_OK | ce::MB_ICONEXCLAMATION);
    LogText(kLogInfo, L"Detected incompatible clone. Restore canceled.");
    return false;
  }
  int answer = ce::IDYES;
  if (!maybeIncompatible_.empty()) {
    LogText(kLogInfo, L"Detected possible incompatible clone.");
    const std::wstring text =
        L"The repository may contains incompatible components:\n\n" + JoinNames(maybeIncompatible_) +
        L"\n\nIf you are sure that those components are compatible with the current platform, you can force the "
        L"restore.\nDo you want to force the restore and continue?";
    answer = ce::MessageBoxW(Handle(), text.c_str(), L"Restore",
                             ce::MB_YESNOCANCEL | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2);
    force_ = answer == ce::IDYES;
  } else if (!unknownVersion_.empty()) {
    LogText(kLogInfo, L"Detected components with unknown versions.");
    const std::wstring text =
        L"The repository contains components with unknown version:\n\n" + JoinNames(unknownVersion_) +
        kUnknownVersionText;
    answer = ce::MessageBoxW(Handle(), text.c_str(), L"Restore",
                             ce::MB_OKCANCEL | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2);
    force_ = answer == ce::IDOK;
  } else {
    return true;
  }
  LogText(kLogInfo, force_ ? L"User forced the restore." : L"User has canceled the restore.");
  return force_;
}

bool CRestoreComponentsDlg::PrepareCloneRestore() {
  components_ = engine_->GetComponents();
  SetRestoreParameters(true);
  if (!CheckClone()) return false;
  RunSteps(false);
  return true;
}

// ---- Run ------------------------------------------------------------------------------------------

void CRestoreComponentsDlg::Run() {
  if (!engine_ || restoreRunning_) return;
  DoDataExchange(true);
  RunSteps(true);
}

// Only the doubtful components the technician agreed to are forced: a compatible component keeps
// its own checks.
void CRestoreComponentsDlg::SetForceParameters() {
  if (!force_) return;
  for (repository::RestoreComponent* component : components_) {
    const int verdict = VerdictOf(component);
    if (verdict == kMaybeIncompatible || verdict == kUnknownVersion) component->SetParameter(L"Force", L"1");
  }
}

void CRestoreComponentsDlg::RunSteps(bool features) {
  SetForceParameters();
  if (features) {
    std::erase_if(components_, [this](repository::RestoreComponent* c) {
      const Entry* entry = FindFlag(c->GetName());
      return entry != nullptr && !*entry->flag;
    });
  }
  std::erase_if(components_, [this](repository::RestoreComponent* c) { return VerdictOf(c) == kUpToDate; });
  followUpRepository_.clear();
  followUpComponents_.clear();
  if (IsFollowUpNeeded()) {
    osImageVersion_.clear();
    if (repository::RestoreComponent* image = engine_->GetComponent(kOsImage))
      if (!image->GetDistributions().empty()) osImageVersion_ = image->GetDistributions().front().displayText;
    BackupOsConfiguration();
    ce::MessageBoxW(Handle(),
                    L"The restore will change the operating system image. Please be sure to not shutdown the machine "
                    L"until completed.",
                    L"Restore", ce::MB_OK | ce::MB_ICONEXCLAMATION);
  }
  cloneRunning_ = !features;
  StartRestore();
}

bool CRestoreComponentsDlg::IsFollowUpNeeded() {
  followUpNeeded_ = false;
  for (repository::RestoreComponent* component : components_) {
    if (component->GetName() != kOsImage) continue;
    try {
      followUpNeeded_ = component->CheckCompatibility() != 2;
    } catch (...) {
      followUpNeeded_ = true;
    }
  }
  LogText(kLogInfo, std::wstring(L"Follow up needed: ") + (followUpNeeded_ ? L"1" : L"0"));
  return followUpNeeded_;
}

void CRestoreComponentsDlg::BackupOsConfiguration() {
  for (repository::RestoreComponent* component : components_)
    if (component->GetName() != kOsImage) followUpComponents_.push_back(component->GetName());
  std::erase_if(components_, [](repository::RestoreComponent* c) { return c->GetName() != kOsImage; });
  followUpNeeded_ = true;
  if (!followUpComponents_.empty()) {
    followUpRepository_ = repositoryPath_;
  } else if (BackupOsConfigurationFile()) {
    followUpRepository_ = GetOsConfigRepositoryPath();
  } else {
    ShowError(L"Cannot backup the current operating system configuration.", L"Error");
    return;
  }
  if (LogWanted(kLogInfo)) {
    LogText(kLogInfo, L"Follow up VRP file: " + followUpRepository_ + L"components:");
    for (const auto& name : followUpComponents_) LogText(kLogInfo, name);
  }
}

bool CRestoreComponentsDlg::BackupOsConfigurationFile() {
  const std::wstring path = GetOsConfigRepositoryPath();
  LogText(kLogInfo, L"---- Backup of OSConfig ----");
  LogText(kLogInfo, L"Components:");
  try {
    if (Fs().FileExists(path) && !Fs().Delete(path))
      throw OrvaUtils::Exception(L"Cannot delete the existing file " + path);
    std::unique_ptr<BackupEngine> engine = CreateBackupEngine();
    engine->SetRepositoryFile(path);
    for (const auto& name : OsConfigurationList()) {
      LogText(kLogInfo, name);
      engine->AddComponent(engine->CreateComponent(name));
      followUpComponents_.push_back(name);
    }
    engine->Backup();
    engine->Close();
    LogText(kLogInfo, L"Backup completed");
    return true;
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogInfo, L"Backup error: " + ExceptionTypeName(e) + L": " + e.GetMessage());
  } catch (...) {
    LogText(kLogInfo, L"Backup unexpected error");
  }
  // Nothing of a failed backup may be taken for the follow-up: no names, no half-written file.
  followUpComponents_.clear();
  if (Fs().FileExists(path)) Fs().Delete(path);
  return false;
}

void CRestoreComponentsDlg::StartRestore() {
  engine_->AddComponentsToRestore(components_);
  if (LogWanted(kLogInfo)) {
    LogText(kLogInfo, L"--- Restore ----");
    LogText(kLogInfo, engine_->IsClone() ? L"The file is a clone backup" : L"The file is a features backup");
    LogText(kLogInfo, L"Components and parameters:");
    LogComponentsForRestore(components_);
    LogText(kLogInfo, L"--------------");
  }
  EnableComponentBoxes(false);
  page_.EnableButtons(false, false, false);
  main_.SetRestoreRunning();
  main_.StartStatusAnimation(L"Restore in progress");
  StartRestoreThread();
}

void CRestoreComponentsDlg::StartRestoreThread() {
  restoreRunning_ = true;
  auto job = std::make_unique<RestoreJob>(RestoreJob{engine_.get(), Handle()});
  ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, &RestoreThreadProc, job.get(), 0, nullptr));
  if (!thread) {
    PostText(Handle(), WM_RESTORE_ERROR, L"Exception occurred: Cannot start the restore thread");
    return;
  }
  job.release();  // the thread owns it now
}

// ---- Outcome --------------------------------------------------------------------------------------

void CRestoreComponentsDlg::OnRestoreCompleted(ce::LPARAM lParam) {
  if (!posted_payload::Take<RestoreDone>(lParam)) return;  // not from our worker
  if (!restoreRunning_ || !engine_) return;              // a restore of an earlier window
  restoreRunning_ = false;
  std::vector<std::wstring> directories;
  engine_->GetCleanupDirectories(directories);
  RegisterCleanupDirectories(directories);
  osImageOnly_ = false;
  rebootNeeded_ = rebootNeeded_ || engine_->IsRebootRequired();
  ReleaseEngine();
  LogText(kLogInfo, L"Restore completed");

  ManagerConfig& config = ManagerConfig::Instance();
  const bool wasResumed = resumed_ != nullptr;
  if (resumed_) {
    resumed_->inProgress = false;
    resumed_->force = false;
    // A record's path comes from a file on the panel: only a repository file is ever deleted.
    if (resumed_->deleteRepositoryAfterRestore) {
      if (CommandLine::IsRepositoryArgument(resumed_->repositoryPath) && Fs().FileExists(resumed_->repositoryPath))
        Fs().Delete(resumed_->repositoryPath);
      else
        LogText(kLogInfo, L"Not a repository file, kept: " + resumed_->repositoryPath);
    }
    resumed_ = nullptr;
  }
  config.Save();
  rebootNeeded_ = rebootNeeded_ || config.FindInProgressRestore() != nullptr;

  if (rebootNeeded_) {
    LogText(kLogInfo, L"Reboot is needed");
    const bool reboot = AskRebootNow(wasResumed);
    if (followUpNeeded_) {
      LogText(kLogInfo, L"Follow up is needed");
      try {
        SetHelperAutorunForImage(osImageVersion_);
      } catch (const OrvaUtils::Exception& e) {
        LogException(e, L"Helper autorun");
      }
      SaveFollowUpRecord();
    }
    if (reboot) {
      LogText(kLogInfo, L"Reboot!");
      RebootPanel();
    }
  }
  followUpNeeded_ = false;
  EndOperation(L"Restore completed.");
}

bool CRestoreComponentsDlg::AskRebootNow(bool resumed) {
  std::wstring text;
  if (followUpNeeded_)
    text = L"The restore procedure needs to reboot in order to apply the new operating system image.\n\nDo you "
           L"want do reboot now?";
  else if (resumed)
    text = L"The new operating system image has been succesfully applied.\nThe restore procedure needs to reboot "
           L"one last time in order to apply the registry settings.\n\nDo you want to reboot now?";
  else
    text = L"The restore procedure needs to reboot in order to apply the registry settings.\n\nDo you want to "
           L"reboot now?";
  return ShowTimedMessageBox(text, L"Vestrum", kTimedBoxYesNo, 15, L"This dialog will automatically choose 'Yes'") != 0;
}

void CRestoreComponentsDlg::SaveFollowUpRecord() {
  // A failed OSConfig.vrp backup leaves nothing to follow up with.
  if (followUpRepository_.empty() || followUpComponents_.empty()) {
    LogText(kLogInfo, L"No follow up record: nothing to restore after the reboot");
    return;
  }
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = followUpRepository_;
  record.force = force_;
  record.ignoreVestrumCpl = true;
  record.deleteRepositoryAfterRestore = false;
  record.components = followUpComponents_;
  ManagerConfig::Instance().AddRestoreRecord(record);
  ManagerConfig::Instance().Save();
}

void RebootPanel() {
  ce::PostQuitMessage(0);
  ce::Sleep(1000);
  ce::SetSystemPowerState(nullptr, ce::POWER_STATE_RESET, 0);
}

void CRestoreComponentsDlg::OnRestoreError(ce::LPARAM lParam) {
  std::unique_ptr<WorkerText> text = posted_payload::Take<WorkerText>(lParam);
  if (!text || !restoreRunning_) return;  // not from our worker, or for an earlier window
  restoreRunning_ = false;
  if (osImageOnly_) {
    OnOsImageRestoreFailed();
    return;
  }
  if (resumed_) {
    resumed_->inProgress = false;
    resumed_->force = false;
    resumed_ = nullptr;
  }
  ShowError(text->text, L"Error");
  ReleaseEngine();
  followUpNeeded_ = false;
  EndOperation(L"Restore error.");
}

void CRestoreComponentsDlg::OnOsImageRequired(ce::LPARAM lParam) {
  std::unique_ptr<WorkerText> version = posted_payload::Take<WorkerText>(lParam);
  if (!version || !restoreRunning_ || !engine_) return;  // not from our worker, or for an earlier window
  restoreRunning_ = false;
  osImageVersion_ = version->text;
  LogText(kLogInfo, L"Requested VRP with OS images. Image required: " + osImageVersion_);
  const std::wstring text = L"Please select the VRP file containing the operating system image version " + osImageVersion_;
  ce::MessageBoxW(Handle(), text.c_str(), L"OS image restore", ce::MB_OK | ce::MB_ICONINFORMATION);
  std::wstring path;
  if (ChooseRepositoryFile()) {
    LogText(kLogInfo, L"VRP file given: " + repositoryPath_);
    RestoreOsImageOnly(repositoryPath_);
    return;
  }
  LogText(kLogInfo, L"The user has canceled the operation");
  ReleaseEngine();
  followUpNeeded_ = false;
  EndOperation(L"Canceled.");
}

void CRestoreComponentsDlg::RestoreOsImageOnly(const std::wstring& path) {
  if (!OpenEngineHere(path)) {
    OnOsImageRestoreFailed();
    return;
  }
  repository::RestoreComponent* image = nullptr;
  for (repository::RestoreComponent* component : engine_->GetComponents())
    if (component->GetName() == kOsImage) image = component;
  if (image == nullptr) {
    OnOsImageRestoreFailed();
    return;
  }
  image->SetParameter(L"OsVersion", osImageVersion_);
  if (force_) image->SetParameter(L"Force", L"1");
  components_ = {image};
  engine_->AddComponentsToRestore(components_);
  osImageOnly_ = true;
  main_.StartStatusAnimation(L"Restore in progress");
  StartRestoreThread();
}

void CRestoreComponentsDlg::OnOsImageRestoreFailed() {
  std::wstring text = L"The selected .VRP file is corrupted, or does not contain the required OS image";
  if (!osImageVersion_.empty()) text += L" (" + osImageVersion_ + L")";
  text += L". Please select another file.";
  ShowError(text, L"OS image restore");
  if (ChooseRepositoryFile()) {
    LogText(kLogInfo, L"VRP file given: " + repositoryPath_);
    RestoreOsImageOnly(repositoryPath_);
    return;
  }
  LogText(kLogInfo, L"The user has canceled the operation");
  osImageOnly_ = false;
  // The second repository's manager is gone with the cancel: nothing is left for Run to restore.
  ReleaseEngine();
  followUpNeeded_ = false;
  EnableComponentBoxes(false);
  EndOperation(L"Canceled");
}

// ---- Follow-up after a reboot ---------------------------------------------------------------------

bool CRestoreComponentsDlg::OpenEngineHere(const std::wstring& path) {
  ReleaseEngine();
  std::wstring error;  // the caller shows its own text
  engine_ = LoadRepository(path, error);
  return engine_ != nullptr;
}

bool CRestoreComponentsDlg::AskFileLocation(std::wstring& path) {
  for (;;) {
    if (ChooseRepositoryFile()) {
      path = repositoryPath_;
      return true;
    }
    const int answer = ce::MessageBoxW(
        Handle(),
        L"Are you sure you want to abort the restore?\nSelect 'No' to browse the VRP file location with restore "
        L"information.",
        L"Restore", ce::MB_YESNO | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2);
    if (answer != ce::IDNO) return false;  // a box that could not be shown gives up too
  }
}

bool CRestoreComponentsDlg::RunFollowUp(RestoreRecord& record) {
  std::wstring path = record.repositoryPath;
  followUpNeeded_ = false;
  osImageOnly_ = false;
  // A file the technician points to in place of the recorded one is theirs: it is restored from
  // but never deleted afterwards, whatever the record says of its own file.
  auto relocate = [&record](const std::wstring& chosen) {
    if (record.deleteRepositoryAfterRestore) LogText(kLogInfo, L"The chosen file is kept after the restore: " + chosen);
    record.repositoryPath = chosen;
    record.deleteRepositoryAfterRestore = false;
  };
  for (;;) {
    if (!Fs().FileExists(path)) {
      ShowError(L"The VRP file with restore information can not be found.\nPath \"" + path +
                    L"\" does not exist.\nPlease confirm the VRP file location.",
                L"Error");
      if (!AskFileLocation(path)) return false;
      relocate(path);
      continue;
    }
    repositoryPath_ = path;
    resumed_ = &record;
    force_ = record.force;
    if (!OpenEngineHere(path)) {
      resumed_ = nullptr;
      ShowError(L"Invalid VRP file given", L"Error");
      if (!AskFileLocation(path)) return false;
      relocate(path);
      continue;
    }
    cloneRunning_ = engine_->IsClone();
    std::wstring missing;
    for (const auto& name : record.components) {
      repository::RestoreComponent* component = nullptr;
      try {
        component = engine_->GetComponent(name);
      } catch (...) {
      }
      if (component == nullptr) {
        missing = name;
        break;
      }
      components_.push_back(component);
    }
    if (missing.empty()) break;
    ShowError(L"The VRP file with restore information is not valid. A component is missing.\nPlease confirm the VRP "
              L"file location.",
              L"Error");
    LogText(kLogInfo, L"Missing component in follow up: " + missing);
    resumed_ = nullptr;
    ReleaseEngine();
    if (!AskFileLocation(path)) return false;
    relocate(path);
  }
  SetRestoreParameters(record.ignoreVestrumCpl);
  if (force_) EvaluateCompatibility();  // no question: only to know which components were doubtful
  SetForceParameters();
  LogText(kLogInfo, L"Follow up of repository: " + repositoryPath_);
  StartRestore();
  return true;
}

// ---- Page commands --------------------------------------------------------------------------------

void CRestoreComponentsDlg::Back() {
  if (restoreRunning_) return;
  ReleaseEngine();
  main_.EnableMenu();
  main_.ShowPage(CMainDlg::kMenuPage);
}

void CRestoreComponentsDlg::OnDetails() {
  main_.DetailsPage().SetText(ToCrLf(description_));
  main_.ShowPage(CMainDlg::kDetailsPage);
}

void CRestoreComponentsDlg::OnCommand(int id) {
  if (IsGroup(id)) {
    OnGroupClicked(id);
  } else if (IsItem(id)) {
    OnItemClicked(id);
  } else if (id == box::kOsImage) {
    DoDataExchange(true, id);
    if (Flag(kOsImage)) ForceOsConfigurationGroup();
  } else if (FindBox(id) != nullptr) {
    DoDataExchange(true, id);
  }
}

bool CRestoreComponentsDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  try {
    switch (message) {
      case ce::WM_INITDIALOG:
        for (int id : {box::kHmiGroup, box::kTessaryn, box::kCodesys})
          ce::SetDlgItemTextW(Handle(), id, BoxLabel(id).c_str());
        for (auto& entry : Table()) *entry.flag = false;
        DoDataExchange(false);
        EnableComponentBoxes(false);
        result = ce::FALSE;
        return true;
      case ce::WM_COMMAND:
        if (ce::HIWORD(wParam) != ce::BN_CLICKED) return false;
        OnCommand(ce::LOWORD(wParam));
        return true;
      case WM_RESTORE_DONE:
        OnRestoreCompleted(lParam);
        return true;
      case WM_RESTORE_ERROR:
        OnRestoreError(lParam);
        return true;
      case WM_OS_IMAGE_REQUIRED:
        OnOsImageRequired(lParam);
        return true;
      case WM_LOAD_ERROR:
        OnLoadError(lParam);
        return true;
      case WM_LOAD_DONE:
        OnLoadCompleted(lParam);
        return true;
      case ce::WM_LBUTTONDOWN:
      case ce::WM_LBUTTONUP:
      case ce::WM_MOUSEMOVE:
        return ForwardMouse(ce::GetParent(ce::GetParent(Handle())), message, wParam, lParam);
      default:
        return false;
    }
  } catch (const OrvaUtils::Exception& e) {
    // A component that fails while it is asked about itself must not take the window down.
    LogException(e, L"Restore components");
    ShowError(ThreadExceptionText(e), L"Error");
    ReleaseEngine();
    if (!restoreRunning_) ToMenu(L"Restore error.");
    return true;
  }
}

// ---- Restore page ---------------------------------------------------------------------------------

CRestoreDlg::CRestoreDlg(CMainDlg& main) : ce::Dialog(tmpl::kRestorePage), main_(main), components_(main, *this) {}

bool CRestoreDlg::RestoreFeatures() { return components_.ChooseFeaturesFile(); }
bool CRestoreDlg::RestoreClone() { return components_.ChooseCloneFile(); }
bool CRestoreDlg::OpenRepository(const std::wstring& path) { return components_.OpenGivenFile(path); }
bool CRestoreDlg::ResumeRestore(RestoreRecord& record) { return components_.RunFollowUp(record); }

void CRestoreDlg::EnableButtons(bool run, bool details, bool back) {
  ce::EnableWindow(Item(ce::IDOK), run ? ce::TRUE : ce::FALSE);
  ce::EnableWindow(Item(ctl::kDetailsButton), details ? ce::TRUE : ce::FALSE);
  ce::EnableWindow(Item(ce::IDCANCEL), back ? ce::TRUE : ce::FALSE);
}

void CRestoreDlg::OnVScroll(ce::WORD code, int position) {
  ScrollComponentList(components_.Handle(), Item(ctl::kScrollBar), code, position);
}

bool CRestoreDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG: {
      clipping_.Create(Handle());
      components_.Create(clipping_.Handle());
      LayOutComponentList(clipping_.Handle(), components_.Handle(), Item(ctl::kScrollBar));
      EnableButtons(false, false, true);
      result = ce::FALSE;
      return true;
    }
    case ce::WM_COMMAND:
      if (ce::HIWORD(wParam) != ce::BN_CLICKED) return false;
      switch (ce::LOWORD(wParam)) {
        case ce::IDOK:
          if (!ce::IsWindowEnabled(Item(ce::IDOK))) return true;
          try {
            components_.Run();
          } catch (const OrvaUtils::Exception& e) {
            LogException(e, L"Restore");
            components_.ShowError(ThreadExceptionText(e), L"Error");
          }
          return true;
        case ctl::kDetailsButton:
          components_.OnDetails();
          return true;
        case ce::IDCANCEL:
          // Escape reaches here too; only an enabled Back leaves the page.
          if (ce::IsWindowEnabled(Item(ce::IDCANCEL))) components_.Back();
          return true;
        default:
          return false;
      }
    case ce::WM_VSCROLL:
      OnVScroll(ce::LOWORD(wParam), static_cast<short>(ce::HIWORD(wParam)));
      return true;
    case ce::WM_LBUTTONDOWN:
    case ce::WM_LBUTTONUP:
    case ce::WM_MOUSEMOVE:
      return ForwardMouse(ce::GetParent(Handle()), message, wParam, lParam);
    default:
      return false;
  }
}

// ---- Details page ---------------------------------------------------------------------------------

CRestoreInfoDlg::CRestoreInfoDlg(CMainDlg& main) : ce::Dialog(tmpl::kDetails), main_(main) {}

void CRestoreInfoDlg::SetText(const std::wstring& text) {
  ce::SetDlgItemTextW(Handle(), ctl::kDetailsText, text.c_str());
}

bool CRestoreInfoDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG:
      result = ce::FALSE;
      return true;
    case ce::WM_COMMAND:
      if (ce::LOWORD(wParam) == ce::IDCANCEL) main_.ShowPage(CMainDlg::kRestorePage);
      return true;
    case ce::WM_LBUTTONDOWN:
    case ce::WM_LBUTTONUP:
    case ce::WM_MOUSEMOVE:
      return ForwardMouse(ce::GetParent(Handle()), message, wParam, lParam);
    default:
      return false;
  }
}
