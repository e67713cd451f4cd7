// Writes a repository file: the components handed to it are backed up (features backup or clone)
// between the begin and end of the three resources, and Close adds index.xml and the collected
// files. Every call runs on the caller's thread; one thread uses a manager at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "repository/Component.h"

namespace repository {

class BackupManagerImpl;

class BackupManager {
 public:
  BackupManager();
  // BackupManager(), then SetRepositoryFile.
  explicit BackupManager(const std::wstring& repositoryFile);
  // Close, with any failure dropped.
  ~BackupManager();
  BackupManager(const BackupManager&) = delete;
  BackupManager& operator=(const BackupManager&) = delete;

  // Opens (or appends to) the archive and builds the index skeleton. RepositoryMangerException
  // "Cannot set multiple vrp files to single repository" on a second call, "Bad VRP file given"
  // when the archive cannot be opened.
  void SetRepositoryFile(const std::wstring& path);
  // A component made by the factory with this manager's ComponentRepository; the manager owns it.
  // It is not added to the backup.
  Component* CreateComponent(const std::wstring& name);
  // Appended to the components to back up (not owned; the same one twice is backed up twice).
  void AddComponent(Component* component);
  void AddComponents(const std::vector<Component*>& components);

  // Threads that deflate the files of the backup (the archive's bytes are the same whatever the
  // count; 0: the calling thread). Ignored before SetRepositoryFile.
  void SetDeflateThreads(unsigned threads);

  // RepositoryMangerException "Before the backup you have to set a backup file" without a file.
  // A failing component ends the backup at once; the repository stays open.
  void Backup();
  void BackupForClone();

  // Runs once: deletes the created components, adds index.xml and the collected files and closes
  // the archive. A failure to write any of these is thrown, so that a repository that was not
  // completely written is never taken for a finished one.
  void Close();

 private:
  std::unique_ptr<BackupManagerImpl> impl_;
};

}  // namespace repository
