// The remote-access runtime component "TessarynRuntime": backs up the installed runtime (its program
// folder, the library of the virtual Ethernet adapter and that of the VPN filter driver) and
// restores it in place or installs it: the running runtime is stopped, its files replaced, its
// autorun entry written; an installation also sets up the network the runtime reaches the panel's
// adapters through (the virtual adapter, the carry-over of an older runtime's bridge, the VPN filter
// driver), copies the custom configuration files and starts the runtime; a restore in place starts
// again the runtime it stopped (or asks for the reboot when it cannot).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "applications/InstalledProgram.h"
#include "applications/RestoreArea.h"
#include "applications/TessarynBrandInfo.h"
#include "applications/TessarynExceptions.h"
#include "repository/ComponentCommon.h"

namespace repository {

class NetworkConfigurationCollector;

// The libraries' default paths by the running panel's platform kind (kind 1 "\Windows", kind 2
// "\MMCMemory\sys"); TessarynRuntimeException "Win32 platform not supported" for other kinds.
std::wstring GetDefaultEthernetAdapterPath();
std::wstring GetDefaultVpnDriverPath();
// The files an installation copies into the install folder, and the only folder they come from: the
// installed manager's own, never the place this program happens to run from.
const std::vector<std::wstring>& TessarynCustomConfigurationFiles();
inline const wchar_t* const kTessarynCustomConfigurationFolder = L"\\MMCMemory\\Vestrum";

class TessarynRuntime : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 2;
  // Version 5.9.0.0 as a number: older runtimes bridged the virtual adapter.
  static constexpr std::uint32_t kFirstFilterVersion = 5090000;
  // Hardware model whose runtime is never stopped, started or given an autorun entry.
  static constexpr std::uint16_t kRouterModel = 1028;

  explicit TessarynRuntime(ComponentRepository& repository);

  bool IsAvailable() override;
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;

  // 0, or 4 when no stored distribution is for this panel's platform kind (set by Describe).
  std::int32_t CheckCompatibility() override { return compatibility_; }
  std::wstring GetInstallationPath() override { return installPath_; }
  // The stored files on the volume of the install folder, and the staged runtime folder on "\Temp".
  std::uint64_t GetRequiredSpace(ComponentFiles& files, const std::wstring& volume) override;

  // The keys and folders a restore writes, as Describe and the parameters set so far determine them.
  RestoreArea GetRestoreArea() const;
  // GetRestoreArea, after the checks the restore makes before its first write.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;

 private:
  void ReadParameters();
  void ReadRestoreParameters();
  void ApplyDefaults();
  void DetectBrand();
  // The runtime's program in the backed-up folder (once the brand is known).
  InstalledProgram MainExe() const;
  void WriteXml(ComponentXml& xml);
  void AddFiles(ComponentFiles& files);
  void LoadBrandFromXml(ComponentXml& xml);
  void ReadDescription(ComponentXml& xml);
  void CheckRestorable(ComponentXml& xml);
  void PrepareRestore(ComponentFiles& files, ComponentXml& xml);
  std::uint32_t GetInstalledVersionNumber(const std::wstring& folder) const;
  // The folder a restore with the parameters set so far writes into.
  std::wstring PlannedInstallPath() const;
  bool PlannedInstall() const;

  void WriteAutorun();
  void SetUpNetwork(const NetworkConfigurationCollector& collector, std::uint32_t installedVersion);
  void InstallTxaIfMissing();
  void RemoveTxa();
  void ConfigureVpnDriver(const NetworkConfigurationCollector& collector);
  void InstallCustomConfiguration();
  // False when the runtime cannot be started.
  bool StartRuntime();

  std::wstring installPath_;
  bool install_ = true;
  bool samePlatform_ = true;
  bool vpnDriver_ = false;
  std::wstring platform_;
  int platformKind_ = 0;
  std::wstring runtimeDir_;
  std::wstring adapterPath_;
  std::wstring vpnDriverPath_;
  std::uint32_t version_ = 0;
  std::wstring displayVersion_;
  std::int32_t compatibility_ = 0;
  ComponentRepository* repository_;
  std::unique_ptr<ITessarynBrandInfoWinCE> brand_;
};

}  // namespace repository
