#include "RestoreWorkers.h"

#include "DialogUtility.h"
#include "HelperAutorun.h"
#include "Log.h"
#include "FixedPaths.h"
#include "FollowUpRecords.h"
#include "Os17Steps.h"
#include "repository/Exceptions.h"
#include "repository/TempDirectory.h"
#include "system/NandDisk.h"
#include "system/WinCeOsImageException.h"
#include "zip/ZipReader.h"

namespace {

// A repository that does not load: the archive's own check logs which entry is damaged and how
// (or that its directory cannot be found), beside the loader's message.
void LogArchiveDamage(const std::wstring& path) {
  try {
    zip::ZipReader(path).CheckIntegrity();
  } catch (...) {
  }
}

void Post(const EventPoster& post, SessionEvent::Kind kind, std::wstring text = L"",
          std::unique_ptr<RestoreEngine> engine = nullptr) {
  post(std::make_unique<SessionEvent>(SessionEvent{kind, std::move(text), std::move(engine)}));
}

// The panel's content to the external disk before the image changes; false when the restore does
// not go on in this run (a downgrade).
bool RunOs17FirstPart(RestoreJob& job) {
  WinCeOsImage17Helper& os17 = *job.os17;
  if (!os17.IsUpgrade() && !os17.IsDowngrade()) return true;
  const std::wstring disk = os17.GetExternalDisk();
  os17.PlanBackup();
  // The procedure's record names what goes onto the disk before anything does, and goes to the
  // disk with the manager's folder: a cut from here on leaves it there as well as on the card.
  if (job.recordOs17)
    job.recordOs17(os17.IsDowngrade() ? RepositoryPathOnExternalDisk(disk, job.repositoryPath) : std::wstring());
  std::wstring manager, repository;
  bool copying = false;
  try {
    os17.WriteBackup();
    LogText(kLogInfo, L"WinCeOs 17: the panel's content is saved in " + os17.GetBackupPath());
    copying = true;
    manager = CopyManagerToExternalDisk(disk);
    LogText(kLogInfo, L"WinCeOs 17: Vestrum is copied to " + manager);
    if (!os17.IsDowngrade()) return true;
    repository = CopyRepositoryToExternalDisk(disk, job.repositoryPath);
  } catch (...) {
    // Nothing of the panel changed: what this part put on the disk goes with it.
    RestoreRecord written;
    written.externalFiles = os17.BackupFiles();
    if (copying) written.externalFiles.push_back(disk + L"\\" + GetManagerName());
    RemoveExternalLeftovers(written);
    throw;
  }
  job.post(std::make_unique<SessionEvent>(
      SessionEvent{SessionEvent::kOs17FirstStepDone, manager, nullptr, repository}));
  return false;
}

}  // namespace

bool SetHelperAutorunLogged(const std::wstring& imageVersion) {
  if (imageVersion.empty()) LogText(kLogInfo, L"Cannot determine the image restored. Try to set autorun");
  try {
    LogText(kLogInfo, L"Setting autorun for image " + imageVersion);
    SetHelperAutorunForImage(imageVersion);
    LogText(kLogInfo, L"Helper autorun setted");
  } catch (const AutorunException&) {
    LogText(kLogInfo, L"Cannot set helper autorun");
    return false;
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError,
            L"Unexpected exception while setting helper autorun: " + ExceptionTypeName(e) + L": " + e.GetMessage());
  }
  return true;
}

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
    LogArchiveDamage(path);
  } catch (const std::exception& e) {
    // Malformed text inside the archive raises the UTF-8 library's own exceptions.
    LogText(kLogError, L"Load exception: " + WhatText(e));
    LogArchiveDamage(path);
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
    Post(job->post, SessionEvent::kLoadDone, L"", std::move(engine));
  else
    Post(job->post, SessionEvent::kLoadError, error);
  return 0;
}

ce::DWORD RestoreThreadProc(void* parameter) {
  std::unique_ptr<RestoreJob> job(static_cast<RestoreJob*>(parameter));
  bool changed = false;  // the first change was made: a failure from here on leaves the panel in part
  // A write request the flash carried out, by whatever failed afterwards, left it changed.
  const std::uint64_t nandWrites = repository::NandDisk::WritesCarriedOut();
  auto failed = [&job, &changed, nandWrites](std::wstring text, bool nandChanged = false) {
    nandChanged = nandChanged || repository::NandDisk::WritesCarriedOut() != nandWrites;
    auto event = std::make_unique<SessionEvent>(SessionEvent{SessionEvent::kRestoreError, std::move(text), nullptr});
    event->nandChanged = nandChanged;
    event->changed = changed || nandChanged;
    job->post(std::move(event));
  };
  // The restore's observer of work folders lives as long as this thread's run.
  repository::WorkFolderObserverScope observer(job->noteWorkFolder);
  try {
    if (!job->engine->HasEnoughSpace()) {
      Post(job->post, SessionEvent::kRestoreError, L"Not enough free space on disk");
    } else if (!job->engine->IsValid()) {
      Post(job->post, SessionEvent::kRestoreError, L"The given file is corrupted. No restore performed.");
    } else if (job->os17 != nullptr && !RunOs17FirstPart(*job)) {
      // A downgrade goes on in a second program run.
    } else {
      RestoreJob& running = *job;
      job->engine->Restore([&running, &changed] {
        changed = true;
        if (running.helperAutorunImage && !SetHelperAutorunLogged(*running.helperAutorunImage))
          Post(running.post, SessionEvent::kHelperAutorunFailed);
      });
      job->engine->Close();
      Post(job->post, SessionEvent::kRestoreDone);
    }
  } catch (const OsImageNotInRepository& e) {
    Post(job->post, SessionEvent::kOsImageRequired, e.Version());
  } catch (const repository::NandChangedException& e) {
    LogException(e, L"Restore error");
    failed(ThreadExceptionText(e), true);
  } catch (const OrvaUtils::Exception& e) {
    LogException(e, L"Restore error");
    failed(ThreadExceptionText(e));
  } catch (const std::exception& e) {
    LogText(kLogError, L"Restore error: " + WhatText(e));
    failed(L"Exception occurred: " + WhatText(e));
  } catch (...) {
    failed(L"Exception occurred: Generic exception");
  }
  return 0;
}
