// Before an installation replaces a remote-access runtime that bridged the virtual adapter TXA with
// the panel's Ethernet adapters, the collector reads that configuration: whether the bridge is to
// be dissolved and its TCP/IP settings, the adapter that takes them over, the adapters the VPN is to
// reach and whether TXA is still needed. It collects at most once, before any file changes.
#pragma once

#include <string>
#include <vector>

#include "applications/TcpIpSettings.h"

namespace repository {

class NetworkConfigurationCollector {
 public:
  // A failure of the utility library's family is logged and leaves IsCollected false.
  void Collect();

  bool IsBridgeToRemove() const { return bridgeToRemove_; }
  const TcpIpSettings& GetBridgeSettings() const { return bridgeSettings_; }
  const std::wstring& GetInterfaceToUpdate() const { return interfaceToUpdate_; }
  const std::vector<std::wstring>& GetVpnInterfaces() const { return vpnInterfaces_; }
  bool NeedsTxa() const { return needsTxa_; }
  const TcpIpSettings& GetTxaSettings() const { return txaSettings_; }
  bool IsCollected() const { return collected_; }

 private:
  void CollectBridgeInfo();
  void CollectInterfaceToUpdate();
  void CollectVpnInterfaces();
  void CollectNeedsTxa();
  void CollectTxaInfo();

  TcpIpSettings bridgeSettings_;
  bool bridgeToRemove_ = false;
  std::wstring interfaceToUpdate_;
  std::vector<std::wstring> vpnInterfaces_;
  bool needsTxa_ = false;
  TcpIpSettings txaSettings_;
  bool collected_ = false;
};

}  // namespace repository
