// What the backup page needs of the repository framework: components created by name, a repository
// file written on the worker thread. The repository's backup manager implements it; tests may put
// another factory in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "repository/Component.h"

class BackupEngine {
 public:
  virtual ~BackupEngine() = default;
  // Owned by the engine; throws when the component cannot be made.
  virtual repository::Component* CreateComponent(const std::wstring& name) = 0;
  virtual void AddComponent(repository::Component* component) = 0;
  virtual void SetRepositoryFile(const std::wstring& path) = 0;
  virtual void Backup() = 0;
  virtual void BackupForClone() = 0;
  // Writes index.xml and the collected files and finishes the archive; throws when the archive is
  // not complete afterwards. Later calls do nothing.
  virtual void Close() = 0;
};

using BackupEngineFactory = std::function<std::unique_ptr<BackupEngine>()>;

// A new engine from the factory in use (the repository's backup manager unless replaced).
std::unique_ptr<BackupEngine> CreateBackupEngine();
// Replaces the factory (tests); an empty one goes back to the default. Answers the previous one.
BackupEngineFactory ReplaceBackupEngineFactory(BackupEngineFactory factory);
// The default engine.
std::unique_ptr<BackupEngine> CreateRepositoryBackupEngine();

// The partial repository file of the last backup is noted in the program's folder when the backup
// opens it, so that one cut off with the program (Ctrl-C, a kill) is removed at the next start or
// the next backup. Answers whether a leftover partial file was there (and removed).
bool RemoveInterruptedBackup();
