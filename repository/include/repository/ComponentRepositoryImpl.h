// The managers' implementation of ComponentRepository: clean-up directories, touched registry keys
// (ordered, duplicates collapse) and the reboot flag.
#pragma once

#include <set>
#include <string>

#include "repository/Component.h"

namespace repository {

class ComponentRepositoryImpl : public ComponentRepository {
 public:
  void AddCleanupDirectory(const std::wstring& path) override { cleanupDirectories_.insert(path); }
  void AddRegistryKey(const std::wstring& keyPath) override { registryKeys_.insert(keyPath); }
  void RequireReboot() override { rebootRequired_ = true; }

  bool IsRebootRequired() const { return rebootRequired_; }
  const std::set<std::wstring>& CleanupDirectories() const { return cleanupDirectories_; }
  const std::set<std::wstring>& RegistryKeys() const { return registryKeys_; }

 private:
  std::set<std::wstring> cleanupDirectories_;
  std::set<std::wstring> registryKeys_;
  bool rebootRequired_ = false;
};

}  // namespace repository
