// The restore that crosses image 17 of the family "4613027C", whose images changed the file-system
// format of the memory card: which way it crosses, the external disk that keeps the panel's content
// meanwhile, the clone backup written there, and the repartition of the card before an older image
// goes in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BackupEngine.h"
#include "repository/Component.h"
#include "system/OsImageVersion.h"

// The version in the display text of the component's first distribution (build 0); the default
// version when it has none. Throws what parsing throws.
repository::OsImageVersion GetRepositoryImageVersion(repository::RestoreComponent& component);

class WinCeOsImage17Helper {
 public:
  enum Crossing { kNeither, kUpgrade, kDowngrade };
  static constexpr const wchar_t* kFirmware = L"4613027C";
  static constexpr std::uint32_t kFirstNewFormatImage = 17;
  static constexpr const wchar_t* kBackupFileName = L"WinCeOsImage17Backup.vrp";

  // The crossing between the installed image's version text and the repository's; a text that is
  // not a version ("<unknown>", no full stop) crosses nothing.
  static Crossing Classify(const std::wstring& installed, const std::wstring& repository);

  // The repository's "WinCEOSImage" component (or none) against the running image.
  void Detect(repository::RestoreComponent* image);
  bool IsUpgrade() const { return upgrade_; }
  bool IsDowngrade() const { return downgrade_; }
  void SetExternalDisk(const std::wstring& disk) { externalDisk_ = disk; }
  const std::wstring& GetExternalDisk() const { return externalDisk_; }
  const std::wstring& GetBackupPath() const { return backupPath_; }
  const std::vector<std::wstring>& GetBackedUpComponents() const { return backedUp_; }

  // The clone backup of the panel on the external disk (every clone component but the image and the
  // custom keys, the manager's folder left out). Written under a name of its own and renamed once
  // complete: a failed backup leaves no file that opens as a repository. Throws on failure.
  void PrepareBackup();
  // Its two halves: the components, the external disk and the backup's path, with nothing written
  // (an earlier backup there goes); then the backup itself.
  void PlanBackup();
  void WriteBackup();
  // What the backup may leave on the disk: the file and the name it is written under until complete.
  std::vector<std::wstring> BackupFiles() const;
  // WinCeOsImageException when the external disk is not set or not there; an earlier backup file
  // there goes.
  void FindExternalDisk();

  // Empties the card's storage profile, deletes every partition of the memory card and makes the
  // two new ones; false (with a log line) at the first step that fails.
  static bool RepartitionMmc();
  // The same; failure says what became of the card when a step failed.
  static bool RepartitionMmc(std::wstring& failure);
  static void ResetMmcProfile();

 private:
  bool upgrade_ = false;
  bool downgrade_ = false;
  std::vector<std::wstring> backedUp_;
  std::wstring backupPath_;
  std::wstring externalDisk_;
  std::unique_ptr<BackupEngine> backup_;
};
