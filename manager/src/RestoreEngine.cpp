#include "RestoreEngine.h"

#include "LinkedComponents.h"
#include "repository/RestoreManager.h"
#include "system/WinCeOsImageException.h"

namespace {

class RepositoryRestoreEngine : public RestoreEngine {
 public:
  explicit RepositoryRestoreEngine(const std::wstring& path) : manager_((Register(), path)) {}
  bool IsClone() override { return manager_.IsClone(); }
  const std::vector<repository::RestoreComponent*>& GetComponents() override { return manager_.GetComponents(); }
  repository::RestoreComponent* GetComponent(const std::wstring& name) override { return manager_.GetComponent(name); }
  void AddComponentsToRestore(const std::vector<repository::RestoreComponent*>& components) override {
    manager_.AddComponentsToRestore(components);
  }
  // Measuring the space reads the entries of the components to restore, so a damaged entry throws
  // there; the integrity check that comes next reports such a file as corrupted.
  bool HasEnoughSpace() override {
    try {
      return manager_.HasEnoughSpace();
    } catch (const OrvaUtils::Exception&) {
      if (manager_.IsValid()) throw;  // the file is sound: a failure of its own
      damaged_ = true;
      return true;
    }
  }
  bool IsValid() override { return !damaged_ && manager_.IsValid(); }
  // The image component names an image the repository lists without its files: the page asks for
  // the repository that holds it.
  void Restore(const std::function<void()>& beforeFirstChange) override {
    try {
      manager_.Restore(beforeFirstChange);
    } catch (const repository::NoInternalImageException& e) {
      throw OsImageNotInRepository(e.GetVersion());
    }
  }
  void Close() override { manager_.Close(); }
  void GetCleanupDirectories(std::vector<std::wstring>& out) override { manager_.GetCleanupDirectories(out); }
  bool IsRebootRequired() override { return manager_.IsRebootRequired(); }

 private:
  // The factory must know the stored components' names before the manager loads them.
  static int Register() {
    RegisterLinkedComponents();
    return 0;
  }
  repository::RestoreManager manager_;
  bool damaged_ = false;
};

RestoreEngineFactory& Factory() {
  static RestoreEngineFactory factory;
  return factory;
}

}  // namespace

std::unique_ptr<RestoreEngine> OpenRestoreEngine(const std::wstring& path) {
  if (Factory()) return Factory()(path);
  return std::make_unique<RepositoryRestoreEngine>(path);
}

RestoreEngineFactory ReplaceRestoreEngineFactory(RestoreEngineFactory factory) {
  RestoreEngineFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}
