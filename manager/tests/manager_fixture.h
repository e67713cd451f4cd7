// A panel with the manager installed and its helper autorun in place, a headless driver, and a
// backup engine whose components and failures a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BackupEngine.h"
#include "FixedPaths.h"
#include "ManagerConfig.h"
#include "OrvaUtils/KeyHandle.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/frontend.h"
#include "panel/storage.h"
#include "repository/ComponentCommon.h"

namespace manager_testing {

// What the fake engine did and what it is to do.
struct FakeWorld {
  std::set<std::wstring> unavailable;  // names whose components answer IsAvailable false
  std::set<std::wstring> missing;      // names the factory cannot make
  std::wstring failIn;                 // "backup" or "close": that step throws
  bool clone = false;
  std::vector<std::wstring> backedUp;
  std::multimap<std::wstring, std::wstring> parameters;  // "component/parameter" -> value
  std::wstring repositoryFile;
  int engines = 0;
  std::function<void()> onBackup;  // runs when the backup starts writing (a test may hold it there)
  std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);  // Close calls ended
};

class FakeComponent : public repository::ComponentCommon {
 public:
  FakeComponent(const std::wstring& name, bool available) : ComponentCommon(name, 1), available_(available) {}
  bool IsAvailable() override { return available_; }
  void Backup(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}
  void Describe(repository::ComponentXml&) override {}
  void Restore(repository::ComponentRegistry&, repository::ComponentFiles&, repository::ComponentXml&) override {}

 private:
  bool available_;
};

class FakeEngine : public BackupEngine {
 public:
  explicit FakeEngine(FakeWorld& world) : world_(world) { ++world_.engines; }
  repository::Component* CreateComponent(const std::wstring& name) override {
    if (world_.missing.count(name)) throw OrvaUtils::Exception(L"no such component");
    owned_.push_back(std::make_unique<FakeComponent>(name, world_.unavailable.count(name) == 0));
    return owned_.back().get();
  }
  void AddComponent(repository::Component* component) override { added_.push_back(component); }
  void SetRepositoryFile(const std::wstring& path) override {
    world_.repositoryFile = path;
    file_ = ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS, 0, nullptr);
    if (file_ == ce::INVALID_HANDLE_VALUE) throw OrvaUtils::Exception(L"Bad VRP file given");
    Write("PK partial");
  }
  void Backup() override { Run(false); }
  void BackupForClone() override { Run(true); }
  void Close() override {
    if (file_ != nullptr) {
      Write(" index.xml");
      ce::CloseHandle(file_);
      file_ = nullptr;
      if (world_.failIn == L"close") {
        ++*world_.closes;
        throw OrvaUtils::Exception(L"cannot add index.xml");
      }
    }
    ++*world_.closes;
  }
  ~FakeEngine() override {
    if (file_) ce::CloseHandle(file_);
  }

 private:
  void Run(bool clone) {
    if (world_.onBackup) world_.onBackup();
    world_.clone = clone;
    for (auto* c : added_) {
      auto* common = dynamic_cast<repository::ComponentCommon*>(c);
      world_.backedUp.push_back(common->GetName());
      for (const auto& [k, v] : common->GetParameters()) world_.parameters.emplace(common->GetName() + L"/" + k, v);
      if (world_.failIn == L"backup") throw OrvaUtils::Exception(L"component failed");
    }
  }
  void Write(const std::string& text) {
    ce::DWORD written = 0;
    ce::WriteFile(file_, text.data(), static_cast<ce::DWORD>(text.size()), &written, nullptr);
  }
  FakeWorld& world_;
  std::vector<std::unique_ptr<FakeComponent>> owned_;
  std::vector<repository::Component*> added_;
  ce::HANDLE file_ = nullptr;
};

inline void SetHelperAutorun(const std::wstring& launch, bool withDepend = true) {
  OrvaUtils::Registry::KeyHandle init(ce::HKEY_LOCAL_MACHINE, L"init", 0);
  OrvaUtils::Registry::SetString(init, L"Launch61", launch);
  if (withDepend) OrvaUtils::Registry::SetBinary(init, L"Depend61", {0x32, 0x00});
}

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    driver_.OnFailure([this](const std::string& f) { failures_.push_back(f); });
    driver_.SetStallLimit(10000);
    panel_.UseVirtualClock();
    ce::CreateDirectoryW(L"\\MMCMemory\\Vestrum", nullptr);
    SetHelperAutorun(GetHelperExePath());
    previous_ = ReplaceBackupEngineFactory([this] { return std::make_unique<FakeEngine>(world_); });
  }
  ~ManagerTest() override {
    ForgetSettings();
    ReplaceBackupEngineFactory(previous_);
    for (int i = 1; i <= media_; ++i) std::system(("rm -rf '" + panel_.root() + "-media-" + std::to_string(i) + "'").c_str());
    for (const auto& f : failures_) ADD_FAILURE() << f;
    // The driver outlives this body and reports answers left unused when it goes: straight to the
    // test, since failures_ is gone by then.
    driver_.OnFailure([](const std::string& f) { ADD_FAILURE() << f; });
  }
  // The settings object lives for the process: the records and clean-up folders a test left there
  // go with it, so that the next test of the same process starts from none.
  static void ForgetSettings() {
    ManagerConfig::Instance().RestoreRecords().clear();
    ManagerConfig::Instance().CleanupDirectories().clear();
  }
  // Checks the driver's failures so far, expecting exactly those that mention the given texts.
  void ExpectFailures(const std::vector<std::string>& mentions) {
    EXPECT_EQ(failures_.size(), mentions.size());
    for (std::size_t i = 0; i < failures_.size() && i < mentions.size(); ++i)
      EXPECT_NE(failures_[i].find(mentions[i]), std::string::npos) << failures_[i];
    failures_.clear();
  }
  bool Exists(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES; }
  // Attaches one of the panel's external volumes ("SDMemory", "Hard Disk") to a fresh host folder.
  void AttachVolume(const std::wstring& name, std::uint64_t capacity = 0) {
    if (capacity) {
      ce::PanelConfig config = *panel_.panel().Config();
      config.FindVolume(name)->capacity = capacity;
      panel_.panel().UpdateConfig(config);
    }
    std::string host = panel_.root() + "-media-" + std::to_string(++media_);
    ce::testing::WriteHostFile(host + "/.keep", "");
    ce::AttachVolume(name, host);
  }
  int media_ = 0;

  ce::testing::TempPanel panel_;
  ce::HeadlessDriver driver_;
  std::vector<std::string> failures_;
  FakeWorld world_;
  BackupEngineFactory previous_;
};

}  // namespace manager_testing
