// The interfaces of a component: one unit of a panel's content that backs itself up into a
// repository file and restores itself from one. Every concrete component derives from
// ComponentCommon. The resources are always passed in the order registry, files, XML.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace repository {

class ComponentArea;
class ComponentRegistry;
class ComponentFiles;
class ComponentXml;

// One distribution a component carries.
struct DistributionInfo {
  DistributionInfo() = default;
  DistributionInfo(std::wstring displayText_, std::uint32_t versionNumber_, std::uint32_t platformKind_,
                   std::uint16_t hardwareFamily_)
      : displayText(std::move(displayText_)),
        versionNumber(versionNumber_),
        platformKind(platformKind_),
        hardwareFamily(hardwareFamily_) {}

  std::wstring displayText;
  std::uint32_t versionNumber = 0;
  // Build-kind code: 1 "WinCE-X86", 2 "WinCE-ARM", 3 "Win32", 4 "Win64"; 0 = not set.
  std::uint32_t platformKind = 0;
  // Hardware model code; 0 = not set.
  std::uint16_t hardwareFamily = 0;

  friend bool operator==(const DistributionInfo&, const DistributionInfo&) = default;
};

// Named string parameters and the component (format) version; inherited virtually by both sides.
class ComponentConfiguration {
 public:
  // A name may be stored several times; nothing is replaced.
  virtual void SetParameter(const std::wstring& name, const std::wstring& value) = 0;
  virtual void ConfigureReserved() = 0;
  virtual std::uint32_t GetReserved() = 0;
  virtual void SetComponentVersion(std::uint32_t version) = 0;
  // "name: value - " for each parameter, no line break.
  virtual void DumpParameters(std::wostream& out) = 0;
  virtual ~ComponentConfiguration() = default;
};

class BackupComponent : public virtual ComponentConfiguration {
 public:
  // The component exists on this panel.
  virtual bool IsAvailable() = 0;
  virtual std::wstring GetName() const = 0;
};

// The read-only description of a stored component.
class ComponentDescription {
 public:
  // 0 = compatible; other verdicts are set by the components.
  virtual std::int32_t CheckCompatibility() = 0;
  virtual std::uint32_t GetComponentVersion() const = 0;
  virtual std::wstring GetName() const = 0;
  virtual std::wstring GetDisplayName() const = 0;
  virtual const std::vector<DistributionInfo>& GetDistributions() const = 0;
  virtual std::wstring GetInstallationPath() = 0;
  // Multi-line text for the restore page.
  virtual std::wstring GetDetailsText() = 0;
  virtual std::uint32_t GetAuxiliaryValue() = 0;
  // Bytes that restoring the component needs on the volume ("\MMCMemory" …).
  virtual std::uint64_t GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) = 0;
  virtual ~ComponentDescription() = default;
};

class RestoreComponent : public virtual ComponentConfiguration, public ComponentDescription {};

class Component : public BackupComponent, public RestoreComponent {
 public:
  std::wstring GetName() const override = 0;

  virtual void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) = 0;
  // Default: Backup.
  virtual void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) = 0;
  // Default: Restore.
  virtual void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) = 0;
  // Loads the description of the stored component from its index.xml element.
  virtual void Describe(ComponentXml& xml) = 0;
  virtual void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) = 0;
  // Unused; both throw ComponentException "Not implemented".
  virtual void ReservedOperationA() = 0;
  virtual void ReservedOperationB(std::uint32_t argument) = 0;
  // Declares what its restore writes (ComponentArea.h explains how), before anything is written;
  // throws when the stored component cannot be restored here. The files resource answers reads.
  virtual void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) = 0;
};

// What a component reports to its manager.
class ComponentRepository {
 public:
  // A directory to be cleaned up after the restore.
  virtual void AddCleanupDirectory(const std::wstring& path) = 0;
  // A registry key the component touched.
  virtual void AddRegistryKey(const std::wstring& keyPath) = 0;
  // The panel must reboot after the restore.
  virtual void RequireReboot() = 0;
  virtual ~ComponentRepository() = default;
};

}  // namespace repository
