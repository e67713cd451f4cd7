/*
 * Handles a restore that crosses kFirstNewFormatImage. Detect compares the installed image version
 * with the repository's, PrepareBackup saves a clone backup of the available components on the
 * external disk, and RepartitionMmc clears the card's storage profile and remakes its partitions
 * as two. PlanBackup must run before WriteBackup, since it creates the engine that WriteBackup
 * uses and sets backupPath_.
 */
#include "WinCeOsImage17Helper.h"

#include "BackupDlg.h"
#include "ComponentsDlgCommon.h"
#include "FixedPaths.h"
#include "Log.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/StorageManager.h"
#include "ce/handle.h"
#include "system/InstalledImageVersion.h"
#include "system/WinCeOsImageException.h"

namespace {

using OrvaUtils::IO::Fs;

const wchar_t* const kMmcProfile = L"SYSTEM\\StorageManager\\Profiles\\MMC";

// The device name of the first store named "MMC Card"; empty when there is none.
std::wstring FindMmcStore() {
  const OrvaUtils::StorageManager& storage = OrvaUtils::StorageManager::Instance();
  ce::STOREINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = storage.FindFirstStore(&info);
  if (search == ce::INVALID_HANDLE_VALUE) return {};
  std::wstring device;
  do {
    if (ce::RecordText(info.szStoreName) == L"MMC Card") {
      device = ce::RecordText(info.szDeviceName);
      break;
    }
    // Each next call gets a zeroed record with its size set again.
    info = ce::STOREINFO{};
    info.cbSize = sizeof info;
  } while (storage.FindNextStore(search, &info));
  storage.FindCloseStore(search);
  return device;
}

// Dismounts and deletes every partition; the walk goes on past one that fails.
bool DeletePartitions(ce::HANDLE store) {
  const OrvaUtils::StorageManager& storage = OrvaUtils::StorageManager::Instance();
  std::vector<std::wstring> names;
  ce::PARTINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = storage.FindFirstPartition(store, &info);
  if (search != ce::INVALID_HANDLE_VALUE) {
    do {
      // Names are gathered first and the partitions are deleted after the search is closed, so no
      // deletion runs inside the enumeration.
      names.push_back(ce::RecordText(info.szPartitionName));
      info = ce::PARTINFO{};
      info.cbSize = sizeof info;
    } while (storage.FindNextPartition(search, &info));
    storage.FindClosePartition(search);
  } else if (ce::GetLastError() != ce::ERROR_NO_MORE_ITEMS) {
    return false;
  }
  bool ok = true;
  for (const auto& name : names) {
    ce::UniqueHandle partition(storage.OpenPartition(store, name.c_str()));
    if (!partition) {
      ok = false;
      continue;
    }
    const bool dismounted = storage.DismountPartition(partition.get()) != ce::FALSE;
    // The partition's handle is closed before the partition is deleted.
    partition.reset();
    if (!dismounted || !storage.DeletePartition(store, name.c_str())) ok = false;
  }
  return ok;
}

}  // namespace

repository::OsImageVersion GetRepositoryImageVersion(repository::RestoreComponent& component) {
  const auto& distributions = component.GetDistributions();
  // Without a distribution the default version is returned; otherwise the first distribution's
  // text is parsed.
  if (distributions.empty()) return {};
  return repository::ParseImageVersion(distributions.front().displayText, 0);
}

WinCeOsImage17Helper::Crossing WinCeOsImage17Helper::Classify(const std::wstring& installed,
                                                              const std::wstring& repository) {
  repository::OsImageVersion from, to;
  try {
    from = repository::ParseImageVersion(installed, 0);
    to = repository::ParseImageVersion(repository, 0);
  } catch (const OrvaUtils::Exception&) {
    // Either text failing to parse gives kNeither.
    LogText(kLogInfo, L"Cannot compare the WinCE OS image versions \"" + installed + L"\" and \"" + repository + L"\"");
    return kNeither;
  }
  // Both versions must be of kFirmware. kUpgrade is a move from below kFirstNewFormatImage to at
  // least it, kDowngrade the reverse, and kNeither when both are on one side.
  if (from.firmware != to.firmware || from.firmware != kFirmware) return kNeither;
  if (from.version.number < kFirstNewFormatImage && to.version.number >= kFirstNewFormatImage) return kUpgrade;
  if (from.version.number >= kFirstNewFormatImage && to.version.number < kFirstNewFormatImage) return kDowngrade;
  return kNeither;
}

void WinCeOsImage17Helper::Detect(repository::RestoreComponent* image) {
  upgrade_ = downgrade_ = false;
  backupPath_.clear();
  externalDisk_.clear();
  // Flags and paths are cleared first, so a null image or a pair that does not cross leaves
  // nothing set from an earlier call.
  if (image == nullptr) return;
  std::wstring repository;
  if (!image->GetDistributions().empty()) repository = image->GetDistributions().front().displayText;
  const Crossing crossing = Classify(repository::InstalledImageVersion().GetVersionText(), repository);
  upgrade_ = crossing == kUpgrade;
  downgrade_ = crossing == kDowngrade;
  if (upgrade_) LogText(kLogInfo, L"Detected upgrade of WinCE OS image to 17 or greater");
  if (downgrade_) LogText(kLogInfo, L"Detected downgrade of WinCE OS image 17 or greater");
}

void WinCeOsImage17Helper::PrepareBackup() {
  PlanBackup();
  WriteBackup();
}

void WinCeOsImage17Helper::PlanBackup() {
  backup_ = CreateBackupEngine();
  backedUp_.clear();
  for (const auto& name : ComponentsDlgCommon::CloneList()) {
    // The image itself and the custom keys are not part of this backup.
    if (name == L"WinCEOSImage" || name == L"CustomRegistryKeys") continue;
    repository::Component* component = nullptr;
    // A component whose check fails cannot be left out silently: the card is formatted afterwards
    // and its data would be lost. The first part ends here, before anything changed.
    try {
      component = backup_->CreateComponent(name);
      // A missing or unavailable component is skipped without error.
      if (component == nullptr || !component->IsAvailable()) continue;
    } catch (const OrvaUtils::Exception& e) {
      LogText(kLogInfo, L"Component " + name + L" cannot be checked: " + e.GetMessage());
      // The half-built engine and list are dropped before the error goes up, so no partial plan
      // remains.
      backup_.reset();
      backedUp_.clear();
      throw OrvaUtils::Exception(L"The component " + name + L" cannot be saved on the external disk: " +
                                 e.GetMessage());
    }
    // The manager's own folder is left out of the file-system backup.
    if (name == L"FileSystem") component->SetParameter(L"IgnorePath", GetManagerFolder());
    backup_->AddComponent(component);
    backedUp_.push_back(name);
  }
  // Throws when the disk is missing, before backupPath_ is set; an earlier backup file there is
  // removed first.
  FindExternalDisk();
  Fs().Combine(backupPath_, externalDisk_, kBackupFileName);
}

std::vector<std::wstring> WinCeOsImage17Helper::BackupFiles() const {
  return {backupPath_, PartialRepositoryPath(backupPath_)};
}

void WinCeOsImage17Helper::WriteBackup() {
  const std::wstring partial = PartialRepositoryPath(backupPath_);
  // A leftover partial file is deleted or renamed aside before writing and again after a failure.
  auto removePartial = [&partial] {
    std::wstring aside;
    if (Fs().FileExists(partial)) Fs().DeleteOrRename(aside, partial);
  };
  try {
    removePartial();
    // The archive is written under the partial name and moved to backupPath_ only once Close
    // succeeded, so the final name is reached only by an archive whose close passed.
    backup_->SetRepositoryFile(partial);
    backup_->BackupForClone();
    backup_->Close();  // checks the archive
    if (!Fs().MoveReplacing(partial, backupPath_))
      throw OrvaUtils::Exception(L"Cannot move the repository file to " + backupPath_);
  } catch (...) {
    // On any failure the engine is closed, ignoring a second error, then dropped, and the partial
    // file is removed before the first exception is thrown again.
    try {
      backup_->Close();
    } catch (...) {
      // The archive is thrown away below.
    }
    backup_.reset();
    removePartial();
    throw;
  }
  backup_.reset();
}

void WinCeOsImage17Helper::FindExternalDisk() {
  // An empty or absent folder throws the image exception naming it.
  if (externalDisk_.empty() || !Fs().DirectoryExists(externalDisk_))
    throw repository::WinCeOsImageException(L"External Hard Disk \"" + externalDisk_ + L"\" not found.");
  std::wstring path;
  Fs().Combine(path, externalDisk_, kBackupFileName);
  std::wstring aside;
  // An existing backup file that can be neither deleted nor renamed stops the plan.
  if (Fs().FileExists(path) && !Fs().DeleteOrRename(aside, path))
    throw OrvaUtils::Exception(L"Cannot delete the existing file " + path);
}

void WinCeOsImage17Helper::ResetMmcProfile() {
  namespace reg = OrvaUtils::Registry;
  if (!reg::KeyExists(ce::HKEY_LOCAL_MACHINE, kMmcProfile)) return;
  {
    // The key is opened in its own scope, so it is closed before the PartitionTable subtree is
    // deleted and the hive is flushed.
    reg::KeyHandle key(ce::HKEY_LOCAL_MACHINE, kMmcProfile);
    for (const wchar_t* value : {L"AutoFormat", L"DefaultFileSystem", L"Dll"})
      if (reg::ValueExists(ce::HKEY_LOCAL_MACHINE, kMmcProfile, value)) reg::DeleteValue(key, value);
  }
  const std::wstring table = std::wstring(kMmcProfile) + L"\\PartitionTable";
  if (reg::KeyExists(ce::HKEY_LOCAL_MACHINE, table)) reg::DeleteKeyTree(ce::HKEY_LOCAL_MACHINE, table);
  reg::FlushKey(ce::HKEY_LOCAL_MACHINE);
}

bool WinCeOsImage17Helper::RepartitionMmc() {
  std::wstring failure;
  return RepartitionMmc(failure);
}

bool WinCeOsImage17Helper::RepartitionMmc(std::wstring& failure) {
  const std::wstring unchanged = L"The memory card could not be read: it has not been changed.";
  // The "unchanged" text stays for the store-open and store-info failures below; each later step
  // sets its own text, and success clears it.
  failure = unchanged;
  try {
    ResetMmcProfile();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogInfo, L"Cannot reset the MMC storage profile: " + e.GetMessage());
    failure = L"The storage profile of the memory card could not be reset: the card has not been changed.";
    return false;
  }
  const std::wstring device = FindMmcStore();
  if (device.empty()) {
    LogText(kLogInfo, L"Not found MMC card disk");
    failure = L"No memory card was found: the card has not been changed.";
    return false;
  }
  ce::UniqueHandle store(OrvaUtils::StorageManager::Instance().OpenStore(device.c_str()));
  if (!store) {
    LogText(kLogInfo, L"Error opening store " + device);
    return false;
  }
  const OrvaUtils::StorageManager& storage = OrvaUtils::StorageManager::Instance();
  ce::STOREINFO info{};
  info.cbSize = sizeof info;
  if (!storage.GetStoreInfo(store.get(), &info)) {
    LogText(kLogInfo, L"Error getting store info of " + device);
    return false;
  }
  if (!DeletePartitions(store.get())) {
    LogText(kLogInfo, L"Error deleting partitions of store " + device);
    failure = L"The partitions of the memory card could not all be deleted: its content is lost.";
    return false;
  }
  // The two partitions leave the store's last sector unused.
  if (info.snNumSectors <= 8192 ||
      !storage.CreatePartitionEx(store.get(), L"Part00", ce::PART_DOS32, 8191) ||
      !storage.CreatePartitionEx(store.get(), L"Part01", ce::PART_DOS32, info.snNumSectors - 8192)) {
    LogText(kLogInfo, L"Error creating partitions of store " + device);
    failure = L"The partitions of the memory card were deleted and the new ones could not be made: the card holds "
              L"nothing now.";
    return false;
  }
  failure.clear();
  return true;
}
