// What the restore page needs of the repository framework: a repository opened by path, its
// stored components, and the restore run on the worker thread. The repository's restore manager
// implements it; tests may put another factory in its place.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "repository/Component.h"

// The repository's image list names an OS image that the repository does not hold: the image must
// come from a second repository.
class OsImageNotInRepository : public OrvaUtils::Exception {
 public:
  explicit OsImageNotInRepository(std::wstring version)
      : OrvaUtils::Exception(L"The OS image " + version + L" is not in the repository"), version_(std::move(version)) {}
  const std::wstring& Version() const { return version_; }

 private:
  std::wstring version_;
};

class RestoreEngine {
 public:
  virtual ~RestoreEngine() = default;
  virtual bool IsClone() = 0;
  // Loads and describes every stored component; owned by the engine.
  virtual const std::vector<repository::RestoreComponent*>& GetComponents() = 0;
  // Null when the repository has no such component.
  virtual repository::RestoreComponent* GetComponent(const std::wstring& name) = 0;
  virtual void AddComponentsToRestore(const std::vector<repository::RestoreComponent*>& components) = 0;
  virtual bool HasEnoughSpace() = 0;
  virtual bool IsValid() = 0;
  // OsImageNotInRepository when the image must come from another repository. beforeFirstChange
  // (may be empty) runs once the restore's checks passed, before its first change.
  virtual void Restore(const std::function<void()>& beforeFirstChange) = 0;
  virtual void Close() = 0;
  virtual void GetCleanupDirectories(std::vector<std::wstring>& out) = 0;
  virtual bool IsRebootRequired() = 0;
};

using RestoreEngineFactory = std::function<std::unique_ptr<RestoreEngine>(const std::wstring& path)>;

// Opens the repository file with the factory in use; throws what opening the file throws.
std::unique_ptr<RestoreEngine> OpenRestoreEngine(const std::wstring& path);
// Replaces the factory (tests); an empty one goes back to the default. Answers the previous one.
RestoreEngineFactory ReplaceRestoreEngineFactory(RestoreEngineFactory factory);
