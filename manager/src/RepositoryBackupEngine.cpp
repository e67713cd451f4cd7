/*
 * Wraps repository::BackupManager as a BackupEngine. Calls pass straight through, and the engine
 * remembers the repository path. Close closes the manager once, then checks that the written
 * archive opens and holds a non-empty index.xml, and throws otherwise.
 */
#include "BackupEngine.h"

#include "LinkedComponents.h"
#include "OrvaUtils/Exception.h"
#include "repository/BackupManager.h"
#include "zip/ZipReader.h"

namespace {

// The archive is complete when it opens and holds index.xml, which the manager adds at close.
void CheckArchive(const std::wstring& path) {
  zip::ZipReader reader(path);
  std::vector<std::uint8_t> index;
  if (!reader.IsGood()) throw OrvaUtils::Exception(L"The repository file could not be finished");
  try {
    // A failed read turns into the same no-index error that an empty entry gives.
    reader.ReadFileToBuffer(index, L"index.xml");
  } catch (const OrvaUtils::Exception&) {
    throw OrvaUtils::Exception(L"The repository file has no index");
  }
  if (index.empty()) throw OrvaUtils::Exception(L"The repository file has no index");
}

class RepositoryBackupEngine : public BackupEngine {
 public:
  RepositoryBackupEngine() { RegisterLinkedComponents(); }
  repository::Component* CreateComponent(const std::wstring& name) override { return manager_.CreateComponent(name); }
  void AddComponent(repository::Component* component) override { manager_.AddComponent(component); }
  void SetRepositoryFile(const std::wstring& path) override {
    path_ = path;
    manager_.SetRepositoryFile(path);
  }
  void Backup() override { manager_.Backup(); }
  void BackupForClone() override { manager_.BackupForClone(); }
  void Close() override {
    // closed_ is set before the manager closes, so a second Close does nothing and a Close that
    // threw is not retried.
    if (closed_) return;
    closed_ = true;
    manager_.Close();
    // With no repository path set there is no archive to check.
    if (!path_.empty()) CheckArchive(path_);
  }

 private:
  repository::BackupManager manager_;
  std::wstring path_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<BackupEngine> CreateRepositoryBackupEngine() { return std::make_unique<RepositoryBackupEngine>(); }
