/*
 * Writes a backup archive. BackupManager gathers components, either made through the factory and
 * owned here or added by the caller. BackupRepositoryFile opens the zip writer, builds the XML,
 * registry and files resources over it and initializes them at once. Backup or BackupForClone runs
 * each component's backup inside the resource set, in the order the components were added. Close
 * ends the resources, finishes the archive and deletes the created components. A file must be set
 * before any backup runs, and a manager takes only one file.
 */
#include "repository/BackupManager.h"

#include "ResourceSet.h"
#include "repository/ComponentFactory.h"
#include "repository/ComponentRepositoryImpl.h"
#include "repository/Exceptions.h"
#include "repository/Files.h"
#include "repository/Registry.h"
#include "repository/XmlBackup.h"
#include "zip/ZipWriter.h"

namespace repository {

namespace {

using BackupResources = detail::ResourceSet<XmlBackup, RegistryBackup, FilesBackup>;

// The archive being written and its resources.
class BackupRepositoryFile {
 public:
  // components_ refers to the manager's toBackUp list, not a copy, so components added after the
  // file is set still take part in Run. The list must outlive this object.
  BackupRepositoryFile(const std::wstring& path, const std::vector<Component*>& components)
      : writer_(std::make_unique<zip::ZipWriter>(path)), components_(components) {
    if (!writer_->IsGood()) throw RepositoryMangerException(L"Bad VRP file given");
    resources_ = std::make_unique<BackupResources>(std::make_unique<XmlBackup>(*writer_),
                                                   std::make_unique<RegistryBackup>(*writer_),
                                                   std::make_unique<FilesBackup>(*writer_));
    resources_->InitializeAll();
  }

  ~BackupRepositoryFile() {
    try {
      Close();
    } catch (...) {
    }
  }

  zip::ZipWriter& Writer() { return *writer_; }

  // clone picks BackupForClone over Backup for every component and sets the backup type recorded
  // in index.xml.
  void Run(bool clone) {
    resources_->GetXml().SetBackupType(clone);
    for (Component* component : components_) {
      const std::wstring name = component->GetName();
      detail::Log(detail::kLogInfo, L"Backup;component begin;" + name);
      resources_->InComponent(name, [&] {
        auto& registry = resources_->GetRegistry();
        auto& files = resources_->GetFiles();
        auto& xml = resources_->GetXml();
        if (clone)
          component->BackupForClone(registry, files, xml);
        else
          component->Backup(registry, files, xml);
      });
      detail::Log(detail::kLogInfo, L"Backup;component end;" + name);
    }
  }

  // index.xml and the collected files go into the archive, then the archive is finished; each step
  // at most once. The first failure is thrown after the archive was closed.
  void Close() {
    // closed_ is set before any step runs, so a failing Close is never retried, and the
    // destructor's call then does nothing.
    if (closed_) return;
    closed_ = true;
    std::exception_ptr failure;
    try {
      resources_->TerminateAll();
    } catch (...) {
      failure = std::current_exception();
    }
    // The writer is closed even when ending the resources failed, so the archive is released
    // either way. A resource failure is rethrown in preference to the writer's own.
    bool finished = writer_->Close();
    // The resources hold references to the writer, so they are destroyed before it.
    resources_.reset();
    writer_.reset();
    if (failure) std::rethrow_exception(failure);
    if (!finished) throw RepositoryMangerException(L"Cannot finish the vrp file");
  }

 private:
  std::unique_ptr<zip::ZipWriter> writer_;
  std::unique_ptr<BackupResources> resources_;
  const std::vector<Component*>& components_;
  bool closed_ = false;
};

}  // namespace

class BackupManagerImpl {
 public:
  ComponentRepositoryImpl repository;
  std::vector<std::unique_ptr<Component>> created;
  std::vector<Component*> toBackUp;
  std::unique_ptr<BackupRepositoryFile> file;
  bool closed = false;
};

BackupManager::BackupManager() : impl_(std::make_unique<BackupManagerImpl>()) {
  detail::Log(detail::kLogInfo, L"Backup;begin");
}

BackupManager::BackupManager(const std::wstring& repositoryFile) : BackupManager() {
  SetRepositoryFile(repositoryFile);
}

BackupManager::~BackupManager() {
  try {
    Close();
  } catch (...) {
  }
}

void BackupManager::SetRepositoryFile(const std::wstring& path) {
  // A second call throws and keeps the first file, whether or not it was already closed.
  if (impl_->file) throw RepositoryMangerException(L"Cannot set multiple vrp files to single repository");
  impl_->file = std::make_unique<BackupRepositoryFile>(path, impl_->toBackUp);
}

Component* BackupManager::CreateComponent(const std::wstring& name) {
  impl_->created.push_back(ComponentFactory::Create(name, impl_->repository));
  return impl_->created.back().get();
}

void BackupManager::AddComponent(Component* component) { impl_->toBackUp.push_back(component); }

void BackupManager::AddComponents(const std::vector<Component*>& components) {
  for (Component* c : components) AddComponent(c);
}

void BackupManager::SetDeflateThreads(unsigned threads) {
  // Ignored when no file is set yet or after Close.
  if (impl_->file && !impl_->closed) impl_->file->Writer().SetDeflateThreads(threads);
}

void BackupManager::Backup() {
  if (!impl_->file) throw RepositoryMangerException(L"Before the backup you have to set a backup file");
  impl_->file->Run(false);
}

void BackupManager::BackupForClone() {
  if (!impl_->file) throw RepositoryMangerException(L"Before the backup you have to set a backup file");
  impl_->file->Run(true);
}

void BackupManager::Close() {
  if (impl_->closed) return;
  impl_->closed = true;
  // The factory-made components are destroyed here, even those still listed in toBackUp.
  impl_->created.clear();
  std::exception_ptr failure;
  if (impl_->file) {
    try {
      impl_->file->Close();
    } catch (...) {
      failure = std::current_exception();
    }
    impl_->file.reset();
  }
  impl_->toBackUp.clear();
  detail::Log(detail::kLogInfo, L"Backup;end");
  // The write-back failure is rethrown only after the manager is fully torn down; the destructor
  // swallows it.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace repository
