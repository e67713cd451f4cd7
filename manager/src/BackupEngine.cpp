#include "BackupEngine.h"

namespace {
BackupEngineFactory& Factory() {
  static BackupEngineFactory factory;
  return factory;
}
}  // namespace

std::unique_ptr<BackupEngine> CreateBackupEngine() {
  if (Factory()) return Factory()();
  return CreateRepositoryBackupEngine();
}

BackupEngineFactory ReplaceBackupEngineFactory(BackupEngineFactory factory) {
  BackupEngineFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}
