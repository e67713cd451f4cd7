// The common implementation every concrete component derives from. Backup, Describe and Restore
// are left to the component.
#pragma once

#include <map>

#include "repository/Component.h"

namespace repository {

class ComponentCommon : public Component {
 public:
  using Parameters = std::multimap<std::wstring, std::wstring>;

  ComponentCommon(std::wstring name, std::uint32_t componentVersion);

  // ComponentConfiguration
  void SetParameter(const std::wstring& name, const std::wstring& value) override;
  void ConfigureReserved() override {}
  std::uint32_t GetReserved() override { return 0; }
  void SetComponentVersion(std::uint32_t version) override { componentVersion_ = version; }
  void DumpParameters(std::wostream& out) override;

  // Component
  bool IsAvailable() override { return true; }
  std::wstring GetName() const override { return name_; }
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void ReservedOperationA() override;
  void ReservedOperationB(std::uint32_t argument) override;
  // Declares nothing: a component that does not declare its area may write nothing.
  void DeclareArea(ComponentArea&, ComponentFiles&, ComponentXml&) override {}

  // ComponentDescription
  std::int32_t CheckCompatibility() override { return 0; }
  std::uint32_t GetComponentVersion() const override { return componentVersion_; }
  std::wstring GetDisplayName() const override { return displayName_; }
  const std::vector<DistributionInfo>& GetDistributions() const override { return distributions_; }
  std::wstring GetInstallationPath() override { return {}; }
  std::wstring GetDetailsText() override { return {}; }
  std::uint32_t GetAuxiliaryValue() override { return 0; }
  std::uint64_t GetRequiredSpace(ComponentFiles&, const std::wstring&) override { return 0; }

  // For the helper functions and the components.
  const Parameters& GetParameters() const { return parameters_; }
  std::vector<DistributionInfo>& Distributions() { return distributions_; }

 protected:
  std::wstring name_;
  std::wstring displayName_;
  bool force_ = false;
  std::uint32_t componentVersion_;
  Parameters parameters_;
  std::vector<DistributionInfo> distributions_;
};

}  // namespace repository
