#include "RestoreSession.h"

#include <algorithm>
#include <sstream>

#include "BackupEngine.h"
#include "ComponentsDlgCommon.h"
#include "DialogUtility.h"
#include "FixedPaths.h"
#include "HelperAutorun.h"
#include "Log.h"
#include "OrvaUtils/IFileSystem.h"
#include "RestoreMark.h"
#include "RunningPrograms.h"
#include "TimedMessageBox.h"
#include "repository/ComponentHelpers.h"
#include "repository/TempDirectory.h"
#include "system/InstalledImageVersion.h"
#include "system/WinCeOsImage.h"

namespace {

using OrvaUtils::IO::Fs;

const wchar_t* const kOsImage = L"WinCEOSImage";

// The image the flash holds is the one that runs: it booted since it was written.
bool ImageInFlashRuns() {
  try {
    const auto flash = repository::WinCeOsImage::ImagesInFlash();
    // Nothing tells otherwise when the flash cannot be read or holds no whole kernel (a resume has
    // judged the flash before: a kernel written in part never gets this far).
    if (!flash || !flash->kernel) return true;
    return *flash->kernel == repository::InstalledImageVersion().GetVersion();
  } catch (const OrvaUtils::Exception&) {
    return false;  // a registry that names no image is cleared for one that has not booted yet
  }
}

bool Contains(const std::vector<repository::RestoreComponent*>& list, const std::wstring& name) {
  return std::any_of(list.begin(), list.end(), [&](repository::RestoreComponent* c) { return c->GetName() == name; });
}

std::wstring JoinNames(const std::vector<repository::RestoreComponent*>& list) {
  std::wstring text;
  for (repository::RestoreComponent* component : list) {
    if (!text.empty()) text += L", ";
    text += component->GetDisplayName();
  }
  return text;
}

const std::wstring kUnknownVersionText =
    L"\n\nPlease update the Vestrum to make sure they are compatible with the current platform.\nYou can optionally "
    L"avoid to update it and continue, disabling checks.\nPress 'Yes' to enable the components with unknown "
    L"versions, press 'No' to disable them.";

constexpr ce::UINT kDoubtfulQuestion = ce::MB_YESNOCANCEL | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2;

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

// The words beside a check's number in the log, for whoever reads it without the table.
std::wstring CheckResultMeaning(std::int32_t check) {
  switch (VerdictOfCheck(check)) {
    case kCompatible: return L"compatible, restored when ticked";
    case kUpToDate: return L"the panel already has this version: nothing to restore, left out when the restore runs";
    case kMaybeIncompatible: return L"may be incompatible with this panel: restored only when forced";
    case kUnknownVersion: return L"version unknown to this Vestrum: restored only when forced";
    default: return L"incompatible with this panel: not restored";
  }
}

int EvaluateComponent(repository::RestoreComponent& component) {
  LogText(kLogInfo, L"Can restore component: " + component.GetName());
  try {
    const std::int32_t check = component.CheckCompatibility();
    LogText(kLogInfo, L"Result: " + std::to_wstring(check));
    LogText(kLogInfo, component.GetName() + L": " + CheckResultMeaning(check));
    return VerdictOfCheck(check);
  } catch (...) {
    LogText(kLogError, L"Exception caught; incompatible");
    return kIncompatible;
  }
}

void LogComponentsForRestore(const std::vector<repository::RestoreComponent*>& components) {
  if (!LogWanted(kLogInfo)) return;
  for (repository::RestoreComponent* component : components) {
    LogText(kLogInfo, component->GetName() + L" (" + component->GetDisplayName() + L") v. " +
                          std::to_wstring(component->GetComponentVersion()));
    LogText(kLogInfo, L"Description: " + component->GetDetailsText());
    LogParameters(*component);
  }
}

RestoreSession::RestoreSession(RestoreSessionView& view, ManagerConfig& config)
    : view_(view), config_(config), record_(config), os17_(view, config) {}

RestoreSession::~RestoreSession() = default;

void RestoreSession::ReleaseEngine() {
  components_.clear();
  incompatible_.clear();
  maybeIncompatible_.clear();
  unknownVersion_.clear();
  verdicts_.clear();
  engine_.reset();
}

void RestoreSession::ToMenu(const std::wstring& status) { view_.ReturnToMenu(status); }

// The end of a restore: only Back leaves the page; Run stays off until another repository loads.
void RestoreSession::EndOperation(const std::wstring& status) {
  restoreRunning_ = false;
  view_.EndOperation(status);
}

// ---- Choosing and loading -------------------------------------------------------------------------

bool RestoreSession::ChooseFeaturesFile() {
  cloneMode_ = false;
  record_.BeginChosen();
  const std::optional<std::wstring> file = view_.ChooseRepositoryFile();
  if (!file) return false;
  repositoryPath_ = *file;
  return StartLoading();
}

bool RestoreSession::ChooseCloneFile() {
  cloneMode_ = true;
  record_.BeginChosen();
  const std::optional<std::wstring> file = view_.ChooseRepositoryFile();
  if (!file) return false;
  repositoryPath_ = *file;
  return StartLoading();
}

bool RestoreSession::OpenGivenFile(const std::wstring& path) {
  if (!Fs().FileExists(path)) {
    view_.ShowError(L"Non-existing VRP file.", L"Error");
    return false;
  }
  repositoryPath_ = path;
  cloneMode_ = false;
  record_.BeginChosen();
  return StartLoading();
}

bool RestoreSession::StartLoading() {
  auto job = std::make_unique<LoadJob>(LoadJob{repositoryPath_, view_.Poster()});
  LogText(kLogInfo, L"Start loading of VRP: " + repositoryPath_);
  view_.ShowLoading();
  if (!view_.StartWorker(&LoadThreadProc, job.get())) {
    job->post(std::make_unique<SessionEvent>(SessionEvent{SessionEvent::kLoadError, L"Invalid VRP file given", {}}));
    return true;
  }
  job.release();  // the thread owns it now
  return true;
}

void RestoreSession::Deliver(std::unique_ptr<SessionEvent> event) {
  if (!event) return;
  switch (event->kind) {
    case SessionEvent::kRestoreDone:
      OnRestoreCompleted();
      break;
    case SessionEvent::kRestoreError:
      OnRestoreError(event->text, event->nandChanged, event->changed);
      break;
    case SessionEvent::kOsImageRequired:
      OnOsImageRequired(event->text);
      break;
    case SessionEvent::kLoadError:
      OnLoadError(event->text);
      break;
    case SessionEvent::kLoadDone:
      OnLoadCompleted(std::move(event->engine));
      break;
    case SessionEvent::kOs17FirstStepDone:
      OnOs17DowngradeFirstStep(event->text, event->path);
      break;
    case SessionEvent::kHelperAutorunFailed:
      ShowHelperAutorunFailed();
      break;
  }
}

void RestoreSession::OnLoadError(const std::wstring& text) {
  view_.ShowError(text, L"Error");
  ToMenu(L"Load error.");
  LogText(kLogInfo, L"Load error: " + text);
}

void RestoreSession::BuildDescription() {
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

void RestoreSession::OnLoadCompleted(std::unique_ptr<RestoreEngine> engine) {
  if (!engine || restoreRunning_) return;  // the running restore keeps its repository
  ReleaseEngine();
  engine_ = std::move(engine);
  BuildDescription();
  force_ = false;
  LogText(kLogInfo, L"Load completed");
  LogText(kLogInfo, L"Components found:");
  LogComponentsForRestore(engine_->GetComponents());
  repository::RestoreComponent* image = nullptr;
  try {
    image = engine_->GetComponent(kOsImage);
  } catch (...) {
  }
  os17_.Helper().Detect(image);

  if (!ConfirmRepositoryKind()) {
    ReleaseEngine();
    ToMenu(L"Canceled.");
    return;
  }
  if (engine_->IsClone()) {
    if (!PrepareCloneRestore()) {
      ReleaseEngine();
      // A question the technician answered No (or a missing disk the box asked for) cancels.
      ToMenu(cloneRefused_ ? L"Restore error." : L"Canceled.");
    }
  } else if (!PrepareFeaturesRestore()) {
    ReleaseEngine();
    ToMenu(L"Canceled.");
  }
}

bool RestoreSession::ConfirmRepositoryKind() {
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
  if (view_.Ask(question, L"Restore", ce::MB_YESNO | ce::MB_ICONINFORMATION) != ce::IDYES) return false;
  if (cloneMode_ && !cloneRepository) view_.ShowRestorePage();
  return true;
}

// ---- Compatibility and preparation ----------------------------------------------------------------

void RestoreSession::SetRestoreParameters(bool ignoreApplet) {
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

// Only the doubtful components the technician agreed to are forced: a compatible component keeps
// its own checks.
void RestoreSession::SetForceParameters() {
  if (!force_) return;
  for (repository::RestoreComponent* component : components_) {
    const int verdict = VerdictOf(component);
    if (verdict == kMaybeIncompatible || verdict == kUnknownVersion) component->SetParameter(L"Force", L"1");
  }
}

void RestoreSession::EvaluateCompatibility() {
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

int RestoreSession::VerdictOf(repository::RestoreComponent* component) const {
  for (const auto& [c, verdict] : verdicts_)
    if (c == component) return verdict;
  return kCompatible;
}

bool RestoreSession::PrepareFeaturesRestore() {
  components_ = engine_->GetComponents();
  SetRestoreParameters(true);
  EvaluateCompatibility();

  if (!incompatible_.empty()) {
    const std::wstring text = L"The repository contains incompatible components:\n\n" + JoinNames(incompatible_) +
                              L"\n\nThese components are disabled. Do you want to continue the restore only with "
                              L"the valid components?";
    if (view_.Ask(text, L"Restore", ce::MB_YESNO | ce::MB_ICONEXCLAMATION) != ce::IDYES) return false;
  } else if (!maybeIncompatible_.empty()) {
    const std::wstring text =
        L"The repository may contains incompatible components:\n\n" + JoinNames(maybeIncompatible_) +
        L"\n\nIf you are sure that those components are compatible with the current platform, you can selectively "
        L"enable them and force the restore.\nDo you want to manually choose what component to force? If you "
        L"choose 'No' the restore will continue without the components above.";
    const int answer = view_.Ask(text, L"Restore", kDoubtfulQuestion);
    if (answer == ce::IDCANCEL) return false;
    force_ = answer == ce::IDYES;
  } else if (!unknownVersion_.empty()) {
    const std::wstring text =
        L"The repository contains components with unknown version:\n\n" + JoinNames(unknownVersion_) +
        kUnknownVersionText;
    const int answer = view_.Ask(text, L"Restore", kDoubtfulQuestion);
    if (answer == ce::IDCANCEL) return false;
    force_ = answer == ce::IDYES;
  }

  if (!os17_.Confirm()) return false;
  std::erase_if(components_, [this](repository::RestoreComponent* c) {
    const int verdict = VerdictOf(c);
    if (verdict == kIncompatible) return true;
    return !force_ && (verdict == kMaybeIncompatible || verdict == kUnknownVersion);
  });
  std::vector<OfferedComponent> offered;
  for (repository::RestoreComponent* component : components_)
    offered.push_back({component->GetName(), VerdictOf(component) <= kUpToDate, component->GetDisplayName()});
  view_.ShowSelection(offered);
  cloneRunning_ = false;
  return true;
}

bool RestoreSession::CheckClone() {
  cloneRefused_ = false;
  if (!Contains(components_, L"FileSystem")) {
    cloneRefused_ = true;
    LogText(kLogInfo, L"The clone does not contain FileSystem component");
    view_.ShowError(L"The selected VRP file is an invalid clone repository.", L"Error");
    return false;
  }
  EvaluateCompatibility();
  if (!incompatible_.empty()) {
    const std::wstring text = L"The repository contains incompatible components:\n\n" + JoinNames(incompatible_) +
                              L"\n\nThe restore has been canceled.";
    view_.Ask(text, L"Restore", ce::MB_OK | ce::MB_ICONEXCLAMATION);
    LogText(kLogInfo, L"Detected incompatible clone. Restore canceled.");
    return false;
  }
  if (!maybeIncompatible_.empty()) {
    LogText(kLogInfo, L"Detected possible incompatible clone.");
    const std::wstring text =
        L"The repository may contains incompatible components:\n\n" + JoinNames(maybeIncompatible_) +
        L"\n\nIf you are sure that those components are compatible with the current platform, you can force the "
        L"restore.\nDo you want to force the restore and continue?";
    force_ = view_.Ask(text, L"Restore", kDoubtfulQuestion) == ce::IDYES;
  } else if (!unknownVersion_.empty()) {
    LogText(kLogInfo, L"Detected components with unknown versions.");
    const std::wstring text =
        L"The repository contains components with unknown version:\n\n" + JoinNames(unknownVersion_) +
        kUnknownVersionText;
    force_ = view_.Ask(text, L"Restore", ce::MB_OKCANCEL | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2) == ce::IDOK;
  } else {
    return true;
  }
  LogText(kLogInfo, force_ ? L"User forced the restore." : L"User has canceled the restore.");
  return force_;
}

bool RestoreSession::PrepareCloneRestore() {
  components_ = engine_->GetComponents();
  SetRestoreParameters(true);
  if (!CheckClone()) return false;
  if (!os17_.Confirm()) return false;
  RunSteps(false, nullptr);
  return true;
}

// ---- Run ------------------------------------------------------------------------------------------

void RestoreSession::Run(const std::function<bool(const std::wstring&)>& ticked) {
  if (!engine_ || restoreRunning_) return;
  RunSteps(true, ticked);
}

void RestoreSession::RunSteps(bool features, const std::function<bool(const std::wstring&)>& ticked) {
  SetForceParameters();
  if (features && ticked) {
    std::erase_if(components_, [&ticked](repository::RestoreComponent* c) { return !ticked(c->GetName()); });
  }
  std::erase_if(components_, [this](repository::RestoreComponent* c) { return VerdictOf(c) == kUpToDate; });
  followUp_ = {};
  if (os17_.Crosses() && !Contains(components_, kOsImage)) {
    // The image stays as it is: the card keeps its format and nothing needs saving.
    LogText(kLogInfo, L"The WinCE OS image is not restored: no update/downgrade of WinCe OS image 17");
    os17_.Helper().Detect(nullptr);
  }
  if (IsFollowUpNeeded()) {
    osImageVersion_.clear();
    if (repository::RestoreComponent* image = engine_->GetComponent(kOsImage))
      if (!image->GetDistributions().empty()) osImageVersion_ = image->GetDistributions().front().displayText;
    BackupOsConfiguration();
    view_.Ask(L"The restore will change the operating system image. Please be sure to not shutdown the machine "
              L"until completed.",
              L"Restore", ce::MB_OK | ce::MB_ICONEXCLAMATION);
  }
  cloneRunning_ = !features;
  if (!RecordBeforeChanging(true)) return;
  StartRestore();
}

// A cut from here on must not lose the restore: before the image is written, the follow-up record
// is saved, and the restore thread sets the helper's autorun for the new image once the restore's
// checks passed, so that a refused restore leaves the panel as it was (the completion did both only
// after the reboot question, and a cut in that question lost the rest of a clone); any other restore
// records itself, clone or features alike: a component cut half way (a runtime's folder emptied and
// half written, volumes emptied by the file system) is restored again at the next boot. The first
// run of a downgrade across image 17 writes nothing: its records are saved when it ends.
bool RestoreSession::RecordBeforeChanging(bool chosen, const RestoreRecord* replacing) {
  record_.Begin();
  if (replacing != nullptr) record_.StandsFor(*replacing);
  // One record at a time: a second one would run the same restore twice after the reboot.
  if (const RestoreRecord* pending = chosen ? record_.Pending() : nullptr) {
    if (!AskReplacePending(*pending)) {
      LogText(kLogInfo, L"The pending restore stays; this one does not run");
      ReleaseEngine();
      followUpNeeded_ = false;
      EndOperation(L"Canceled.");
      return false;
    }
    record_.ReplacePending();
  }
  bool saved = true;
  helperAutorunFirst_ = false;
  if (followUpNeeded_ && !os17_.Helper().IsDowngrade()) {
    LogText(kLogInfo, L"Follow up is needed");
    helperAutorunFirst_ = true;  // by the restore thread, once the checks passed
    followUp_.force = force_;
    saved = record_.SaveImageFollowUp(followUp_) && NoteAwaitedImage();
  } else if (!followUpNeeded_ && !os17_.Crosses()) {
    PendingFollowUp restore{repositoryPath_, {}, force_, true};
    for (repository::RestoreComponent* component : components_) restore.components.push_back(component->GetName());
    LogText(kLogInfo, cloneRunning_ ? L"The clone restore is recorded as in progress"
                                    : L"The features restore is recorded as in progress");
    saved = record_.SaveOwnRecord(restore);
  }
  if (saved) return true;
  record_.ForgetUnsaved();
  view_.ShowError(L"The restore information could not be saved in " + config_.GetPath() +
                      L".\nNothing has been restored: the restore could not go on after a reboot.",
                  L"Error");
  ReleaseEngine();
  followUpNeeded_ = false;
  MarkRestoreEnd(true, L"the restore failed: its information could not be saved; nothing has been restored", false,
                 false, false);
  EndOperation(L"Restore error.");
  return false;
}

bool RestoreSession::AskReplacePending(const RestoreRecord& pending) {
  const std::wstring text = L"A restore is still pending: " + pending.repositoryPath +
                            (pending.stopped ? L" stopped part-way." : L" goes on after the reboot.") +
                            L"\n\nDo you want this restore to replace it?";
  return view_.Ask(text, L"Restore", ce::MB_YESNO | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2) == ce::IDYES;
}

bool RestoreSession::IsFollowUpNeeded() {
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

void RestoreSession::BackupOsConfiguration() {
  for (repository::RestoreComponent* component : components_)
    if (component->GetName() != kOsImage) followUp_.components.push_back(component->GetName());
  std::erase_if(components_, [](repository::RestoreComponent* c) { return c->GetName() != kOsImage; });
  followUpNeeded_ = true;
  if (!followUp_.components.empty()) {
    followUp_.repository = repositoryPath_;
  } else {
    followUp_ = ::BackupOsConfiguration(force_);
    if (followUp_.Empty()) {
      view_.ShowError(L"Cannot backup the current operating system configuration.", L"Error");
      return;
    }
  }
  if (LogWanted(kLogInfo)) {
    LogText(kLogInfo, L"Follow up VRP file: " + followUp_.repository + L"components:");
    for (const auto& name : followUp_.components) LogText(kLogInfo, name);
  }
}

void RestoreSession::StartRestore() {
  engine_->AddComponentsToRestore(components_);
  if (LogWanted(kLogInfo)) {
    LogText(kLogInfo, L"--- Restore ----");
    LogText(kLogInfo, engine_->IsClone() ? L"The file is a clone backup" : L"The file is a features backup");
    LogText(kLogInfo, L"Components and parameters:");
    LogComponentsForRestore(components_);
    LogText(kLogInfo, L"--------------");
  }
  // What runs now and is stopped by the restore runs again, or the technician hears when it does.
  runningBefore_ = RunningComponentPrograms();
  stoppedUntilReboot_.clear();
  view_.ShowRestoreRunning();
  StartRestoreThread(true);
}

void RestoreSession::StartRestoreThread(bool firstThread) {
  restoreRunning_ = true;
  // What an earlier run of this restore set aside is found by the installers of this one.
  repository::SetEarlierWorkFolders(record_.EarlierWorkFolders());
  auto job = std::make_unique<RestoreJob>(RestoreJob{engine_.get(), view_.Poster()});
  job->noteWorkFolder = [this](const std::wstring& folder) { return record_.NoteWorkFolder(folder); };
  // The image-17 procedure's first part runs once, before the first restore of a repository.
  if (firstThread && os17_.Crosses()) {
    job->os17 = &os17_.Helper();
    job->repositoryPath = repositoryPath_;
    job->recordOs17 = [this](const std::wstring& movedTo) { RecordOs17Procedure(movedTo); };
  }
  if (helperAutorunFirst_ && followUpNeeded_) job->helperAutorunImage = osImageVersion_;
  if (!view_.StartWorker(&RestoreThreadProc, job.get())) {
    job->post(std::make_unique<SessionEvent>(
        SessionEvent{SessionEvent::kRestoreError, L"Exception occurred: Cannot start the restore thread", {}}));
    return;
  }
  job.release();  // the thread owns it now
}

// ---- Outcome --------------------------------------------------------------------------------------

void RestoreSession::OnRestoreCompleted() {
  if (!restoreRunning_ || !engine_) return;  // a restore of an earlier window
  restoreRunning_ = false;
  std::vector<std::wstring> directories;
  engine_->GetCleanupDirectories(directories);
  for (const auto& directory : directories) config_.AddCleanupDirectory(directory);
  osImageOnly_ = false;
  rebootNeeded_ = rebootNeeded_ || engine_->IsRebootRequired();
  ReleaseEngine();
  LogText(kLogInfo, L"Restore completed");

  // Only the follow-up of an image comes after a new image; a restore cut short resumes on the same.
  const bool wasResumed = record_.ResumesImageFollowUp();
  record_.Complete();
  bool saved = config_.Save();
  rebootNeeded_ = rebootNeeded_ || config_.FindInProgressRestore() != nullptr;

  bool reboot = false;
  if (rebootNeeded_) {
    // The reboot question comes after the restore, not during it.
    const bool pending = followUpNeeded_ || os17_.Helper().IsUpgrade() || config_.FindInProgressRestore() != nullptr;
    EndOperation(pending ? kRestorePendingStatus : L"Restore completed.");
    LogText(kLogInfo, L"Reboot is needed");
    // What the next boot needs is saved before the question: a cut in it loses nothing.
    if (os17_.Helper().IsUpgrade() && !record_.Os17BackupSaved()) saved = os17_.SaveBackupRecord() && saved;
    if (followUpNeeded_ && !record_.ImageFollowUpSaved()) {
      LogText(kLogInfo, L"Follow up is needed");
      SetHelperAutorun();
      saved = SaveFollowUpRecord() && saved;
    }
  }
  // The new image formats the card at its first boot: config.xml survives only on the disk.
  const bool copied = !(rebootNeeded_ && os17_.Helper().IsUpgrade()) || !saved || os17_.CopyConfigToExternalDisk();
  if (rebootNeeded_ && saved && copied) reboot = AskRebootNow(wasResumed);
  followUpNeeded_ = false;
  const bool os17Upgrade = os17_.Helper().IsUpgrade();
  const std::wstring externalDisk = os17_.Helper().GetExternalDisk();
  os17_.Helper().Detect(nullptr);
  // What must happen after the reboot is known only from config.xml: without it, no reboot.
  if (!saved) {
    view_.ShowError(L"The restore information could not be saved in " + config_.GetPath() +
                        L".\nThe panel is not rebooted now: the restore could not go on after the reboot.",
                    L"Error");
    MarkRestoreEnd(true, L"the restore failed: its information could not be saved", false, false, false);
    EndOperation(L"Restore error.");
    return;
  }
  if (!copied) {
    MarkRestoreEnd(true, L"the restore failed: its information could not be copied to the external disk", false,
                   false, false);
    EndOperation(L"Restore error.");
    return;
  }
  // The new image formats the card at its first boot: the log of this first phase goes to the disk
  // with config.xml (again right before the reboot), and the Vestrum started from there brings it
  // back to the card; no helper is left to start that Vestrum.
  const std::wstring diskFolder = externalDisk + L"\\" + GetManagerName();
  const bool os17FirstPhase = os17Upgrade && rebootNeeded_;
  if (os17FirstPhase) {
    LogText(kLogInfo, L"WinCeOs 17 upgrade: the log of its first phase goes with config.xml to " + diskFolder);
    if (!CarryLogFiles(GetManagerFolder(), diskFolder))
      LogText(kLogError, L"The log could not be copied to " + diskFolder);
    MarkRestoreWaitsForProgram(L"the restore goes on from the Vestrum on the external disk once the new image has "
                               L"booted",
                               diskFolder + L"\\" + GetManagerExeName());
  } else {
    const bool pending = config_.FindInProgressRestore() != nullptr;
    MarkRestoreEnd(false, pending ? L"this part of the restore is done" : L"the restore completed", pending,
                   rebootNeeded_, reboot);
  }
  if (reboot) {
    LogText(kLogInfo, L"Reboot!");
    if (os17FirstPhase) CarryLogFiles(GetManagerFolder(), diskFolder);
    view_.Reboot();
  }
  if (config_.FindInProgressRestore() != nullptr) {
    EndOperation(kRestorePendingStatus);
    return;
  }
  // The reboot declined: what the restore stopped and could not start again waits for it.
  if (rebootNeeded_ && !reboot) stoppedUntilReboot_ = ProgramsNoLongerRunning(runningBefore_);
  if (stoppedUntilReboot_.empty()) {
    EndOperation(L"Restore completed.");
    return;
  }
  LogText(kLogInfo, L"Not running until the reboot: " + ProgramList(stoppedUntilReboot_));
  EndOperation(L"Restore completed. Until the reboot, not running: " + ProgramList(stoppedUntilReboot_));
}

std::wstring RestoreSession::RebootDueText() const {
  std::wstring text = kRebootDueText;
  if (!stoppedUntilReboot_.empty())
    text += L"\nUntil then these programs do not run: " + ProgramList(stoppedUntilReboot_) + L".";
  return text;
}

bool RestoreSession::AskRebootNow(bool resumed) {
  std::wstring text;
  if (followUpNeeded_)
    text = L"The restore procedure needs to reboot in order to apply the new operating system image.\n\nDo you "
           L"want do reboot now?";
  // Said only when true: the new image runs, and no other record waits for a reboot after this one.
  else if (resumed && config_.FindInProgressRestore() == nullptr && ImageInFlashRuns())
    text = L"The new operating system image has been succesfully applied.\nThe restore procedure needs to reboot "
           L"one last time in order to apply the registry settings.\n\nDo you want to reboot now?";
  else
    text = L"The restore procedure needs to reboot in order to apply the registry settings.\n\nDo you want to "
           L"reboot now?";
  return view_.AskTimed(text, L"Vestrum", kTimedBoxYesNo, 15, L"This dialog will automatically choose 'Yes'") != 0;
}

void RestoreSession::SetHelperAutorun() {
  if (!SetHelperAutorunLogged(osImageVersion_)) ShowHelperAutorunFailed();
}

// Without the autorun the panel may never start the helper, and so the manager, again.
void RestoreSession::ShowHelperAutorunFailed() {
  view_.ShowError(std::wstring(L"Failed to set the autorun.\nPlease start the Vestrum manually after the reboot, ") +
                      L"by using " + GetManagerExePath() + L".",
                  L"Autorun set failed");
}

bool RestoreSession::SaveFollowUpRecord() {
  followUp_.force = force_;
  return record_.SaveLateFollowUp(followUp_);
}

void RestoreSession::OnRestoreError(const std::wstring& text, bool nandChanged, bool changed) {
  if (!restoreRunning_) return;  // for an earlier window
  restoreRunning_ = false;
  if (nandChanged) record_.NoteFlashChanged();
  if (osImageOnly_) {
    OnOsImageRestoreFailed();
    return;
  }
  record_.Fail(changed);
  const bool flashChanged = record_.FlashChanged();
  std::wstring box = text;
  if (flashChanged)
    box += ImageWrittenInPartText();
  else if (record_.ResumeStopped())
    box += L"\n\nThe restore stopped part-way again: the panel is not complete. It does not go on by itself at the "
           L"next start: please run the restore again.";
  else if (record_.LeftForNextStart())
    box += L"\n\nThe restore stopped part-way: the panel is not complete. The rest of the restore goes on by itself "
           L"at the next start, or when the restore is run again.";
  view_.ShowError(box, L"Error");
  // What the restore did before it failed may wait for the boot: a runtime it stopped that could
  // not start again, settings that apply at the boot. Not a flash written in part: the panel needs
  // its image written again first, and the box says so.
  const bool reboot = !flashChanged && engine_ && engine_->IsRebootRequired() && AskRebootAfterError();
  ReleaseEngine();
  followUpNeeded_ = false;
  if (flashChanged)
    MarkRestoreEnd(true, L"the restore failed: the operating system image was written only in part and must be "
                   L"written again (the service write); the restore then goes on by itself", false, false, false);
  else if (record_.ResumeStopped())
    MarkRestoreEnd(true, L"the restore failed: " + FirstLine(text) + L"; it stopped part-way again and waits "
                   L"until the restore is run again", false, false, false);
  else
    MarkRestoreEnd(true, L"the restore failed: " + FirstLine(text), record_.LeftForNextStart(), false, reboot);
  if (reboot) {
    LogText(kLogInfo, L"Reboot!");
    view_.Reboot();
  }
  EndOperation(L"Restore error.");
}

bool RestoreSession::AskRebootAfterError() {
  LogText(kLogInfo, L"Reboot is needed after the failed restore");
  return view_.Ask(L"The restore could not be completed. What it has stopped or changed so far needs a reboot to "
                   L"run again.\n\nDo you want to reboot now?",
                   L"Vestrum", ce::MB_YESNO | ce::MB_ICONEXCLAMATION) == ce::IDYES;
}

void RestoreSession::OnOsImageRequired(const std::wstring& version) {
  if (!restoreRunning_ || !engine_) return;  // for an earlier window
  restoreRunning_ = false;
  osImageVersion_ = version;
  LogText(kLogInfo, L"Requested VRP with OS images. Image required: " + osImageVersion_);
  view_.Ask(L"Please select the VRP file containing the operating system image version " + osImageVersion_,
            L"OS image restore", ce::MB_OK | ce::MB_ICONINFORMATION);
  if (const std::optional<std::wstring> file = view_.ChooseRepositoryFile()) {
    repositoryPath_ = *file;
    LogText(kLogInfo, L"VRP file given: " + repositoryPath_);
    RestoreOsImageOnly(repositoryPath_);
    return;
  }
  LogText(kLogInfo, L"The user has canceled the operation");
  ReleaseEngine();
  record_.Cancel();
  followUpNeeded_ = false;
  MarkRestoreEnd(true, L"the restore was canceled", config_.FindInProgressRestore() != nullptr, false, false);
  EndOperation(L"Canceled.");
}

void RestoreSession::RestoreOsImageOnly(const std::wstring& path) {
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
  // The record names the image this repository holds (its build may differ from the first's).
  if (!NoteAwaitedImage()) LogText(kLogError, L"The image to write could not be recorded");
  osImageOnly_ = true;
  view_.ShowRestoreContinuing();
  StartRestoreThread(false);
}

void RestoreSession::OnOsImageRestoreFailed() {
  std::wstring text = L"The selected .VRP file is corrupted, or does not contain the required OS image";
  if (!osImageVersion_.empty()) text += L" (" + osImageVersion_ + L")";
  text += L". Please select another file.";
  if (record_.FlashChanged()) text += ImageWrittenInPartText();
  view_.ShowError(text, L"OS image restore");
  if (const std::optional<std::wstring> file = view_.ChooseRepositoryFile()) {
    repositoryPath_ = *file;
    LogText(kLogInfo, L"VRP file given: " + repositoryPath_);
    RestoreOsImageOnly(repositoryPath_);
    return;
  }
  LogText(kLogInfo, L"The user has canceled the operation");
  osImageOnly_ = false;
  // The second repository's manager is gone with the cancel: nothing is left for Run to restore.
  ReleaseEngine();
  record_.Cancel();
  followUpNeeded_ = false;
  MarkRestoreEnd(true, L"the restore was canceled", config_.FindInProgressRestore() != nullptr, false, false);
  EndOperation(L"Canceled");
}

// ---- Follow-up after a reboot ---------------------------------------------------------------------

bool RestoreSession::OpenEngineHere(const std::wstring& path) {
  ReleaseEngine();
  std::wstring error;  // the caller shows its own text
  engine_ = LoadRepository(path, error);
  return engine_ != nullptr;
}

bool RestoreSession::AskFileLocation(std::wstring& path) {
  for (;;) {
    if (const std::optional<std::wstring> file = view_.ChooseRepositoryFile()) {
      repositoryPath_ = *file;
      path = *file;
      return true;
    }
    const int answer = view_.Ask(
        L"Are you sure you want to abort the restore?\nSelect 'No' to browse the VRP file location with restore "
        L"information.",
        L"Restore", ce::MB_YESNO | ce::MB_ICONEXCLAMATION | ce::MB_DEFBUTTON2);
    if (answer != ce::IDNO) return false;  // a box that could not be shown gives up too
  }
}

bool RestoreSession::RunFollowUp(RestoreRecord& record) {
  if (record.stopped) {
    // Its resume failed before: resuming at every start could reboot the panel in a loop.
    LogText(kLogInfo, L"The restore of " + record.repositoryPath + L" stopped part-way and waits to be run again");
    view_.ShowError(L"The restore of " + record.repositoryPath +
                        L" stopped part-way and did not go on: the panel is not complete.\nPlease run the restore "
                        L"again.",
                    L"Error");
    return false;
  }
  RemoveStagingLeftovers(record);
  std::wstring path = record.repositoryPath;
  os17_.Helper().Detect(nullptr);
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
      view_.ShowError(L"The VRP file with restore information can not be found.\nPath \"" + path +
                          L"\" does not exist.\nPlease confirm the VRP file location.",
                      L"Error");
      if (!AskFileLocation(path)) return false;
      relocate(path);
      continue;
    }
    repositoryPath_ = path;
    record_.BeginResume(&record);
    force_ = record.force;
    if (!OpenEngineHere(path)) {
      record_.BeginResume(nullptr);
      view_.ShowError(L"Invalid VRP file given", L"Error");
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
    view_.ShowError(
        L"The VRP file with restore information is not valid. A component is missing.\nPlease confirm the VRP file "
        L"location.",
        L"Error");
    LogText(kLogInfo, L"Missing component in follow up: " + missing);
    record_.BeginResume(nullptr);
    ReleaseEngine();
    if (!AskFileLocation(path)) return false;
    relocate(path);
  }
  SetRestoreParameters(record.ignoreVestrumCpl);
  if (force_ && IsOs17BackupPath(record.repositoryPath)) {
    // The panel's own content, saved before the image changed: every component goes back, even one
    // that the new image now finds doubtful.
    for (repository::RestoreComponent* component : components_) component->SetParameter(L"Force", L"1");
  } else {
    if (force_) EvaluateCompatibility();  // no question: only to know which components were doubtful
    SetForceParameters();
  }
  LogText(kLogInfo, L"Follow up of repository: " + repositoryPath_);
  std::vector<OfferedComponent> restored;
  for (repository::RestoreComponent* component : components_)
    restored.push_back({component->GetName(), true, component->GetDisplayName()});
  view_.ShowRestoring(restored);
  StartRestore();
  return true;
}

// ---- Leaving --------------------------------------------------------------------------------------

bool RestoreSession::Back() {
  if (restoreRunning_) return false;
  ReleaseEngine();
  return true;
}

void RestoreSession::OnUnexpectedError() {
  if (restoreRunning_) {
    // The restore thread still works with the repository and its components; its own message
    // ends the restore.
    LogText(kLogInfo, L"A restore runs: its repository stays loaded");
    return;
  }
  ReleaseEngine();
  ToMenu(L"Restore error.");
}

// ---- Restores across image 17 ---------------------------------------------------------------------

void RestoreSession::OnOs17DowngradeFirstStep(const std::wstring& managerFolder, const std::wstring& repositoryPath) {
  if (!restoreRunning_ || !engine_) return;  // for an earlier window
  restoreRunning_ = false;
  std::vector<std::wstring> directories;
  engine_->GetCleanupDirectories(directories);
  for (const auto& directory : directories) config_.AddCleanupDirectory(directory);
  // The repository moved to the external disk: the follow-up that restores from it follows it.
  if (followUp_.repository == repositoryPath_) followUp_.repository = repositoryPath;
  repositoryPath_ = repositoryPath;
  ReleaseEngine();
  followUp_.force = force_;
  // Marked before the disk's Vestrum starts: what that copy marks of its own comes after.
  MarkRestoreGoesOn(L"the restore goes on in the Vestrum on the external disk");
  const bool ok = os17_.FinishFirstPart(managerFolder, repositoryPath_, followUpNeeded_ ? &followUp_ : nullptr);
  followUpNeeded_ = false;
  if (!ok) {
    MarkRestoreEnd(true, L"the restore failed: Vestrum could not be started from the external disk", false, false,
                   false);
    EndOperation(L"Restore error.");
  }
  view_.Quit();
}

bool RestoreSession::ContinueOs17Downgrade(const std::wstring& path, const std::wstring& programFolder) {
  record_.BeginChosen();
  osImageOnly_ = false;
  followUpNeeded_ = false;
  ReleaseEngine();
  engine_ = os17_.PrepareSecondRun(path, programFolder);
  if (!engine_) return false;
  repository::RestoreComponent* image = engine_->GetComponent(kOsImage);

  repositoryPath_ = path;
  force_ = true;
  cloneRunning_ = engine_->IsClone();
  components_ = {image};
  SetRestoreParameters(true);
  image->SetParameter(L"Force", L"1");
  osImageVersion_.clear();
  if (!image->GetDistributions().empty()) osImageVersion_ = image->GetDistributions().front().displayText;
  // The completion sets the helper autorun for the older image on the formatted card and asks the
  // image's reboot question; the first run's records follow up.
  followUpNeeded_ = true;
  followUp_ = {};
  LogText(kLogInfo, L"WinCeOs 17 downgrade: installing the OS image of repository: " + path);
  if (!RecordBeforeChanging(false)) return true;
  StartRestore();
  return true;
}
