// After the new remote-access runtime is in place, the applier carries the collected bridge
// configuration over: it dissolves a bridge of TXA and at most one Ethernet adapter, gives the
// bridge's addresses to the adapter that was bridged with TXA, and writes the adapters the VPN is
// to reach into the runtime's parameter file. Every change takes effect at the next restart.
#pragma once

#include <string>
#include <vector>

#include "applications/NetworkConfigurationCollector.h"

namespace repository {

class NetworkConfigurationApplier {
 public:
  NetworkConfigurationApplier(const NetworkConfigurationCollector& collector, std::wstring installPath);

  // Failures propagate; what was written before stays. A failure to give the bridge's settings to
  // the adapter is TessarynRuntimeException "Error configuring network adapters".
  void Apply();
  bool IsRebootNeeded() const { return rebootNeeded_; }

 private:
  void RemoveBridge();
  void ApplyInterfaces();
  void SetBridgeInfoToInterface();
  void SetVpnAdapters();

  TcpIpSettings bridgeSettings_;
  bool bridgeToRemove_;
  std::wstring interfaceToUpdate_;
  std::vector<std::wstring> vpnInterfaces_;
  std::wstring installPath_;
  bool rebootNeeded_ = false;
};

}  // namespace repository
