#include "FollowUpRecords.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "BackupEngine.h"
#include "CommandLine.h"
#include "ComponentsDlgCommon.h"
#include "DialogUtility.h"
#include "FixedPaths.h"
#include "Log.h"
#include "OrvaUtils/Exception.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "WinCeOsImage17Helper.h"

namespace {

using OrvaUtils::IO::Fs;

}  // namespace

std::wstring GetOsConfigRepositoryPath() { return std::wstring(GetManagerFolder()) + L"\\OSConfig.vrp"; }

bool IsOs17BackupPath(const std::wstring& path) {
  std::wstring name;
  Fs().GetFileName(name, path, L"");
  return OrvaUtils::EqualsNoCase(name, WinCeOsImage17Helper::kBackupFileName);
}

namespace {

// A folder a restore makes for its work: a decimal name right under one of the two roots. A
// record's list comes from a file on the panel: nothing else is ever taken for one.
bool IsWorkFolderPath(const std::wstring& path) {
  std::wstring parent, name;
  Fs().GetDirectoryName(parent, path);
  Fs().GetFileName(name, path, L"");
  if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
  return OrvaUtils::EqualsNoCase(parent, L"\\Temp") || OrvaUtils::EqualsNoCase(parent, L"\\MMCMemory\\Temp");
}

// Everything in the folder but the entry of that name.
void RemoveAllBut(const std::wstring& folder, const std::wstring& keep) {
  std::vector<std::wstring> names;
  {
    std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
    Fs().CreateDirectoryIterator(it, folder, L"*");
    while (it && it->HasNext()) names.push_back(it->Next().name);
  }
  for (const std::wstring& name : names) {
    if (OrvaUtils::EqualsNoCase(name, keep)) continue;
    std::wstring path;
    Fs().Combine(path, folder, name);
    if (Fs().DirectoryExists(path)) Fs().Remove(path);
    else Fs().Delete(path);
  }
}

// The folder holds an entry.
bool HoldsAnything(const std::wstring& folder) {
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  Fs().CreateDirectoryIterator(it, folder, L"*");
  return it && it->HasNext();
}

}  // namespace

void RemoveStagingLeftovers(RestoreRecord& record, bool restored) {
  std::vector<std::wstring> left;
  for (const std::wstring& folder : record.workFolders) {
    if (!IsWorkFolderPath(folder)) {
      LogText(kLogInfo, L"Not a work folder, kept: " + folder);
      continue;
    }
    if (!Fs().DirectoryExists(folder)) continue;
    std::wstring kept, previous;
    Fs().Combine(kept, folder, L"kept");
    Fs().Combine(previous, folder, L"previous");
    const bool holdsKept = Fs().DirectoryExists(kept);
    if (!restored && (holdsKept || Fs().DirectoryExists(previous))) {
      LogText(kLogInfo, L"What a cut restore set aside stays for its resume in " + folder);
      left.push_back(folder);
      continue;
    }
    // An installed folder moved aside whose way back failed is the only copy of that runtime until
    // a restore of it puts it back: no other restore's end removes it.
    if (restored && Fs().DirectoryExists(previous) && HoldsAnything(previous)) {
      LogText(kLogError, L"An installed folder moved aside stays in " + previous);
      continue;
    }
    if (Fs().IsInsideDirectory(folder, record.repositoryPath)) {
      LogText(kLogInfo, L"The folder of the repository stays: " + folder);
      continue;
    }
    try {
      if (holdsKept) {
        // The runtime's previous configuration stays in the working folder, as after any restore
        // of the runtime; only the rest of the work goes.
        RemoveAllBut(folder, L"kept");
        LogText(kLogInfo, L"The previous configuration of a runtime stays in " + kept);
        continue;
      }
      Fs().Remove(folder);
      LogText(kLogInfo, L"Work folder of a cut restore removed: " + folder);
    } catch (const OrvaUtils::Exception& e) {
      LogText(kLogError, L"Cannot remove " + folder + L": " + e.GetMessage());
      left.push_back(folder);
    }
  }
  record.workFolders = std::move(left);
}

namespace {

bool OnExternalDisk(const std::wstring& path, const std::wstring& name) {
  std::wstring parent, own;
  Fs().GetDirectoryName(parent, path);
  Fs().GetFileName(own, path, L"");
  return OrvaUtils::EqualsNoCase(own, name) &&
         (OrvaUtils::EqualsNoCase(parent, L"\\Hard Disk") || OrvaUtils::EqualsNoCase(parent, L"\\Hard Disk2"));
}

// The repository moved into the disk's "vrpBackupFile" goes back to the card when its first place is free.
void MoveRepositoryBack(RestoreRecord& record) {
  const std::wstring& moved = record.imageRepository;
  std::wstring folder;
  Fs().GetDirectoryName(folder, moved);
  if (record.movedFrom.empty() || !OnExternalDisk(folder, L"vrpBackupFile") ||
      !Fs().IsInsideDirectory(L"\\MMCMemory", record.movedFrom) || !Fs().FileExists(moved))
    return;
  if (Fs().FileExists(record.movedFrom)) return;  // back with the card's content
  std::wstring parent;
  Fs().GetDirectoryName(parent, record.movedFrom);
  if ((!Fs().DirectoryExists(parent) && !Fs().CreateDirectories(parent)) || !Fs().MoveReplacing(moved, record.movedFrom)) {
    LogText(kLogError, L"Cannot move the VRP file back to " + record.movedFrom + L"; it stays in " + moved);
    record.externalFiles.erase(std::remove_if(record.externalFiles.begin(), record.externalFiles.end(),
                                              [&](const std::wstring& f) { return OrvaUtils::EqualsNoCase(f, folder); }),
                               record.externalFiles.end());
    return;
  }
  LogText(kLogInfo, L"The VRP file is back in " + record.movedFrom);
  record.imageRepository = record.movedFrom;
  record.movedFrom.clear();
}

}  // namespace

void RemoveExternalLeftovers(RestoreRecord& record) {
  MoveRepositoryBack(record);
  std::vector<std::wstring> left;
  const std::wstring backup = WinCeOsImage17Helper::kBackupFileName;
  for (const std::wstring& path : record.externalFiles) {
    const bool file = OnExternalDisk(path, backup) || OnExternalDisk(path, backup + L".part");
    const bool folder = OnExternalDisk(path, GetManagerName()) || OnExternalDisk(path, L"vrpBackupFile");
    if (!file && !folder) {
      LogText(kLogInfo, L"Not a file of the procedure, kept: " + path);
      continue;
    }
    try {
      if (file && Fs().FileExists(path) && !Fs().Delete(path)) throw OrvaUtils::Exception(L"it cannot be deleted");
      if (folder && Fs().DirectoryExists(path)) Fs().Remove(path);
      LogText(kLogInfo, L"Removed from the external disk: " + path);
    } catch (const OrvaUtils::Exception& e) {
      LogText(kLogError, L"Cannot remove " + path + L": " + e.GetMessage());
      left.push_back(path);
    }
  }
  record.externalFiles = std::move(left);
}

PendingFollowUp BackupOsConfiguration(bool force) {
  const std::wstring path = GetOsConfigRepositoryPath();
  PendingFollowUp followUp{path, {}, force};
  LogText(kLogInfo, L"---- Backup of OSConfig ----");
  LogText(kLogInfo, L"Components:");
  try {
    if (Fs().FileExists(path) && !Fs().Delete(path))
      throw OrvaUtils::Exception(L"Cannot delete the existing file " + path);
    std::unique_ptr<BackupEngine> engine = CreateBackupEngine();
    engine->SetRepositoryFile(path);
    for (const auto& name : ComponentsDlgCommon::OsConfigurationList()) {
      LogText(kLogInfo, name);
      engine->AddComponent(engine->CreateComponent(name));
      followUp.components.push_back(name);
    }
    // The image change clears the whole registry: the components installed on the panel lose their
    // areas of it as well (the runtimes' settings, the web server, the font links, associations),
    // so they go into the same repository and come back with the OS configuration.
    for (const auto& name : ComponentsDlgCommon::FeaturesList()) {
      if (name == L"WinCEOSImage" || name == L"CustomRegistryKeys") continue;
      const auto& os = ComponentsDlgCommon::OsConfigurationList();
      if (std::find(os.begin(), os.end(), name) != os.end()) continue;
      repository::Component* component = nullptr;
      try {
        component = engine->CreateComponent(name);
        if (component == nullptr || !component->IsAvailable()) continue;
      } catch (const OrvaUtils::Exception& e) {
        LogText(kLogError, L"Component " + name + L" cannot be checked and is not saved: " + e.GetMessage());
        continue;
      }
      LogText(kLogInfo, name);
      engine->AddComponent(component);
      followUp.components.push_back(name);
    }
    engine->Backup();
    engine->Close();
    LogText(kLogInfo, L"Backup completed");
    return followUp;
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogInfo, L"Backup error: " + ExceptionTypeName(e) + L": " + e.GetMessage());
  } catch (...) {
    LogText(kLogInfo, L"Backup unexpected error");
  }
  // Nothing of a failed backup may be taken for the follow-up: no names, no half-written file.
  if (Fs().FileExists(path)) Fs().Delete(path);
  return {};
}

bool FollowUpRecords::SaveFollowUp(const PendingFollowUp& followUp, RestoreRecord** saved) {
  if (saved) *saved = nullptr;
  // A failed OSConfig.vrp backup leaves nothing to follow up with.
  if (followUp.Empty()) {
    LogText(kLogInfo, L"No follow up record: nothing to restore after the reboot");
    return true;
  }
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = followUp.repository;
  record.force = followUp.force;
  record.ignoreVestrumCpl = true;
  record.deleteRepositoryAfterRestore = false;
  record.components = followUp.components;
  record.resumesItself = followUp.resumesItself;
  record.workFolders = followUp.workFolders;
  RestoreRecord& added = config_.AddRestoreRecord(record);
  if (saved) *saved = &added;
  return config_.Save();
}

bool FollowUpRecords::SaveOs17Backup(const std::wstring& backupPath, const std::vector<std::wstring>& components) {
  RestoreRecord record;
  record.inProgress = true;
  record.repositoryPath = backupPath;
  record.force = true;
  record.ignoreVestrumCpl = false;
  record.deleteRepositoryAfterRestore = true;
  record.components = components;
  // The panel's own content goes back before anything recorded for the new image.
  config_.AddRestoreRecord(record, true);
  return config_.Save();
}

const RestoreRecord* FollowUpRecords::FindOs17Backup() const {
  const RestoreRecord* found = nullptr;
  for (const auto& candidate : config_.GetRestoreRecords())
    if (candidate.inProgress && IsOs17BackupPath(candidate.repositoryPath)) found = &candidate;
  return found;
}

RestoreRecord* FollowUpRecords::FindOs17Backup() {
  return const_cast<RestoreRecord*>(std::as_const(*this).FindOs17Backup());
}

bool FollowUpRecords::TakeOs17RecordsFrom(const std::wstring& path) {
  ManagerConfig other(path);
  if (FollowUpRecords(other).FindOs17Backup() == nullptr) return false;
  for (const RestoreRecord& record : other.GetRestoreRecords()) config_.AddRestoreRecord(record);
  for (const std::wstring& directory : other.GetCleanupDirectories()) config_.AddCleanupDirectory(directory);
  return true;
}

void FollowUpRecords::Finish(RestoreRecord& record) {
  record.inProgress = false;
  record.force = false;
  RemoveExternalLeftovers(record);
  // A record's path comes from a file on the panel: only a repository file is ever deleted.
  if (!record.deleteRepositoryAfterRestore) return;
  if (CommandLine::IsRepositoryArgument(record.repositoryPath) && Fs().FileExists(record.repositoryPath))
    Fs().Delete(record.repositoryPath);
  else
    LogText(kLogInfo, L"Not a repository file, kept: " + record.repositoryPath);
}

void FollowUpRecords::Abandon(RestoreRecord& record) {
  record.inProgress = false;
  record.force = false;
}

void FollowUpRecords::DropInProgress() {
  while (RestoreRecord* record = config_.FindInProgressRestore()) record->inProgress = false;
  config_.Save();
}
