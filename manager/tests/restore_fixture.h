// Repositories for the restore tests: a restore engine whose stored components answer the
// compatibility codes a test chooses and whose load, space check, integrity check and restore fail
// where the test says, recording what it restored and with which parameters.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ManagerConfig.h"
#include "RestoreEngine.h"
#include "ce/file.h"
#include "manager_fixture.h"
#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"
#include "repository/TempDirectory.h"
#include "system/WinCeOsImageException.h"

namespace manager_testing {

constexpr int kThrows = -1;  // the component's check throws

struct Stored {
  std::wstring name{};
  int check = 0;
  std::wstring image{};  // text of its first distribution
};

struct FakeRepository {
  bool clone = false;
  std::vector<Stored> components{};
  bool reboot = false;
  std::wstring failIn{};        // that component's restore throws
  std::wstring missingImage{};  // the image component asks for this image from another repository
  bool enoughSpace = true;
  bool valid = true;
  bool outdated = false;  // opening it needs a newer program
  std::vector<std::wstring> workFolders{};  // made, as a component makes its work folder, before the first restores
  bool flashChanged = false;  // failIn's restore throws after it wrote the flash in part
};

struct RestoreWorld {
  std::map<std::wstring, FakeRepository> repositories;
  std::vector<std::wstring> restored;
  std::multimap<std::wstring, std::wstring> parameters;  // "component/parameter" -> value
  // The work folders of the record in progress in config.xml once the repository's were made.
  std::vector<std::wstring> recordedWorkFolders;

  // Names of the restored components that had "Force" = "1".
  std::vector<std::wstring> Forced() const {
    std::vector<std::wstring> names;
    for (const auto& [k, v] : parameters)
      if (k.ends_with(L"/Force") && v == L"1") names.push_back(k.substr(0, k.find(L'/')));
    return names;
  }
  std::vector<std::wstring> Values(const std::wstring& key) const {
    std::vector<std::wstring> values;
    for (auto [it, end] = parameters.equal_range(key); it != end; ++it) values.push_back(it->second);
    return values;
  }
};

class StoredComponent : public repository::ComponentCommon {
 public:
  explicit StoredComponent(const Stored& stored) : ComponentCommon(stored.name, 1), check_(stored.check) {
    displayName_ = stored.name;
    if (!stored.image.empty()) distributions_.push_back({stored.image, 1, 2, 0});
  }
  std::int32_t CheckCompatibility() override {
    if (check_ == kThrows) throw OrvaUtils::Exception(L"broken description");
    return check_;
  }
  void Backup(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}
  void Describe(repository::ComponentXml&) override {}
  void Restore(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}

 private:
  int check_;
};

class FakeRestoreEngine : public RestoreEngine {
 public:
  FakeRestoreEngine(RestoreWorld& world, const std::wstring& path) : world_(world) {
    auto it = world.repositories.find(path);
    if (it == world.repositories.end()) throw OrvaUtils::Exception(L"Bad VRP file given");
    repository_ = it->second;
    if (repository_.outdated) throw repository::RuntimeOutdatedException(L"needs component version 9");
    for (const auto& stored : repository_.components) owned_.push_back(std::make_unique<StoredComponent>(stored));
    for (auto& c : owned_) components_.push_back(c.get());
  }
  bool IsClone() override { return repository_.clone; }
  const std::vector<repository::RestoreComponent*>& GetComponents() override { return components_; }
  repository::RestoreComponent* GetComponent(const std::wstring& name) override {
    for (auto* c : components_)
      if (c->GetName() == name) return c;
    return nullptr;
  }
  void AddComponentsToRestore(const std::vector<repository::RestoreComponent*>& list) override {
    added_.insert(added_.end(), list.begin(), list.end());
  }
  bool HasEnoughSpace() override { return repository_.enoughSpace; }
  bool IsValid() override { return repository_.valid; }
  void Restore(const std::function<void()>& beforeFirstChange) override {
    if (beforeFirstChange) beforeFirstChange();
    for (const std::wstring& folder : repository_.workFolders) {
      ce::CreateDirectoryW(folder.c_str(), nullptr);
      repository::NoteWorkFolder(folder);
    }
    if (!repository_.workFolders.empty()) {
      ManagerConfig config(L"\\MMCMemory\\Vestrum\\config.xml");
      if (const RestoreRecord* record = config.FindInProgressRestore()) world_.recordedWorkFolders = record->workFolders;
    }
    for (auto* c : added_) {
      if (c->GetName() == repository_.failIn && repository_.flashChanged)
        throw repository::NandChangedException(L"component failed", 9);
      if (c->GetName() == repository_.failIn) throw OrvaUtils::Exception(L"component failed");
      if (c->GetName() == L"WinCEOSImage" && !repository_.missingImage.empty())
        throw OsImageNotInRepository(repository_.missingImage);
      world_.restored.push_back(c->GetName());
      rebootAsked_ = repository_.reboot;  // as a restored component asks for it
      for (const auto& [k, v] : static_cast<StoredComponent*>(c)->GetParameters())
        world_.parameters.emplace(c->GetName() + L"/" + k, v);
    }
  }
  void Close() override {}
  void GetCleanupDirectories(std::vector<std::wstring>&) override {}
  bool IsRebootRequired() override { return rebootAsked_; }

 private:
  RestoreWorld& world_;
  FakeRepository repository_;
  std::vector<std::unique_ptr<StoredComponent>> owned_;
  std::vector<repository::RestoreComponent*> components_;
  std::vector<repository::RestoreComponent*> added_;
  bool rebootAsked_ = false;
};

// A panel with the manager installed, whose repositories are those of restore_ (each with a file
// on the panel, so the existence tests pass).
class RestoreTest : public ManagerTest {
 protected:
  RestoreTest() {
    previousRestore_ = ReplaceRestoreEngineFactory(
        [this](const std::wstring& path) { return std::make_unique<FakeRestoreEngine>(restore_, path); });
  }
  ~RestoreTest() override { ReplaceRestoreEngineFactory(previousRestore_); }
  void AddRepository(const std::wstring& path, FakeRepository repository) {
    // Through the panel, so that a file on an attached disk lands in the disk's folder.
    for (std::size_t slash = path.find(L'\\', 1); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1))
      ce::CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    ce::HANDLE file = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(file, ce::INVALID_HANDLE_VALUE) << "cannot write the repository file";
    if (file != ce::INVALID_HANDLE_VALUE) {
      ce::DWORD written = 0;
      ce::WriteFile(file, "repository", 10, &written, nullptr);
      ce::CloseHandle(file);
    }
    restore_.repositories[path] = std::move(repository);
  }

  RestoreWorld restore_;
  RestoreEngineFactory previousRestore_;
};

}  // namespace manager_testing
