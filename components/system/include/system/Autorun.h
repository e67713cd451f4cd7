// The programs the panel starts at boot: the "LaunchNN" (REG_SZ command) and "DependNN" (REG_BINARY,
// 16-bit launch numbers that must have started first) values under HKLM "init". A features backup
// keeps the entries of the known application runtimes; a clone keeps every entry except the
// manager's own; a clone restore first removes the panel's entries other than the manager's own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class OSConfigurationAutorunException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

// The runtimes a features backup keeps, and the manager's own programs a clone leaves alone.
const std::vector<std::wstring>& AutorunIncludedPrograms();
const std::vector<std::wstring>& AutorunExcludedPrograms();

class BackupHelper {
 public:
  virtual void AddIncludedProgram(const std::wstring& name) = 0;
  virtual void AddExcludedProgram(const std::wstring& name) = 0;
  virtual void BackupIncluded() = 0;
  virtual void BackupAllButExcluded() = 0;
  virtual void Restore() = 0;
  virtual ~BackupHelper() = default;
};

class BackupHelperCommon : public BackupHelper {
 public:
  void AddIncludedProgram(const std::wstring& name) override { included_.push_back(name); }
  void AddExcludedProgram(const std::wstring& name) override { excluded_.push_back(name); }

 protected:
  std::vector<std::wstring> included_;
  std::vector<std::wstring> excluded_;
};

class ComponentRegistry;
class ComponentFiles;

class BackupHelperARM : public BackupHelperCommon {
 public:
  // mode: the component version; on a restore the one stored in the repository.
  BackupHelperARM(ComponentRegistry& registry, std::uint32_t mode);

  void BackupIncluded() override;
  void BackupAllButExcluded() override;
  // 1: the stored entries only. 2 and later: the panel's entries other than the manager's own are
  // deleted first, and the manager's own entries win over stored entries of the same number.
  void Restore() override;

 private:
  void Copy(const std::vector<int>& numbers);

  ComponentRegistry& registry_;
  std::uint32_t mode_;
};

std::unique_ptr<BackupHelper> CreateBackupHelper(ComponentRegistry& registry, ComponentFiles& files,
                                                 std::uint32_t mode);

class OSConfigurationAutorun : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 3;

  explicit OSConfigurationAutorun(ComponentRepository& repository);

  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // The "LaunchNN" and "DependNN" values of HKLM "init".
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void WriteVersions(ComponentXml& xml);
  void CheckRestorable(ComponentXml& xml);

  ComponentRepository* repository_;
};

}  // namespace repository
