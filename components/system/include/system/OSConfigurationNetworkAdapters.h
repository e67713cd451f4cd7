// The registry configuration of the panel's network adapters: each saved adapter's own, "Parms"
// and "Parms\TcpIp" values (without the run-time DHCP lease data), the miniport driver keys, the
// network bridge, the remote-access product's VPN filter driver and virtual Ethernet adapter, the
// modem initialisation string and the adapter name mappings. A restore does what the stored
// component version carries, then gives the virtual adapter "TXA1" a fresh MAC address unless the
// repository was made on this panel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ce/registry.h"
#include "repository/ComponentCommon.h"
#include "repository/Exceptions.h"

namespace repository {

class OSConfigurationNetworkAdaptersException : public ComponentException {
 public:
  using ComponentException::ComponentException;
};

class OSConfigurationNetworkAdapters : public ComponentCommon {
 public:
  static constexpr std::uint32_t kVersion = 4;

  // A registry key whose tree the restore may write or delete in.
  struct RegistryArea {
    ce::HKEY root;
    const wchar_t* path;
  };
  // Every key the restore writes lies in one of these.
  static const std::vector<RegistryArea>& RestoreArea();

  explicit OSConfigurationNetworkAdapters(ComponentRepository& repository);

  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  void Describe(ComponentXml& xml) override;
  void Restore(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override;
  // The keys of RestoreArea, after the checks the restore makes first.
  void DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) override;
  // 0 compatible, 3 stored for another hardware family, 4 for another platform (set by Describe).
  std::int32_t CheckCompatibility() override { return compatibility_; }

  // Backup: the adapters saved. Restore: the adapters and drivers read from index.xml.
  const std::vector<std::wstring>& Adapters() const { return adapters_; }
  const std::vector<std::wstring>& Drivers() const { return drivers_; }

 private:
  void ReadStoredLists(ComponentXml& xml);
  bool FilterDriverStored() const;
  // Adapters NDIS lists now that the repository did not save (both sorted, ordinal).
  std::vector<std::wstring> PresentButNotStored() const;
  void UnbindVpnFilter();
  void RemoveVpnFilter();
  void CleanUpAdaptersNotStored();
  void RenewTxaMac(ComponentXml& xml);

  std::int32_t compatibility_ = 0;
  std::vector<std::wstring> adapters_;
  std::vector<std::wstring> drivers_;
  ComponentRepository* repository_;
};

}  // namespace repository
