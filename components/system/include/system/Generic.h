// The component every name outside the factory's table becomes ("CustomRegistryKeys" and any other):
// defined by its parameters, it carries a set of files, an optional .reg file, the platform the
// files are meant for, a version and a description.
#pragma once

#include <string>
#include <vector>

#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class GenericComponentException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

class Generic : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 1;

  Generic(const std::wstring& name, ComponentRepository& repository);

  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // Any registry key (its .reg file is what it restores); its stored files go to its installation
  // path, which must be a folder below a volume and outside the registry store and the system
  // folder. The checks of the restore come first.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

  std::wstring GetInstallationPath() override { return destinationPath_; }
  std::wstring GetDetailsText() override { return description_; }
  std::wstring GetDetails() const { return description_; }

 private:
  void ReadPathParameters();
  // The checks a restore makes before it writes anything.
  void CheckRestorable(ComponentXml& xml);
  void InstallPlain(ComponentFiles& files);
  void InstallOnlyIfNewer(ComponentFiles& files);

  std::wstring sourcePath_;
  std::vector<std::wstring> sourceFiles_;
  std::wstring destinationPath_;
  bool rebootRequired_ = false;
  std::wstring originalPath_;
  std::wstring platform_;
  std::int32_t version_ = 0;
  std::wstring displayVersion_;
  std::wstring description_;
  std::wstring regFile_;
  bool onlyIfNewer_ = false;
  ComponentRepository* repository_;
};

}  // namespace repository
