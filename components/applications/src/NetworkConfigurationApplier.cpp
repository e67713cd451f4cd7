/*
 * Carries out what a NetworkConfigurationCollector found. It takes the collector's bridge
 * settings, removal flag, interface to update and VPN interface names at construction, so the
 * collector must have collected first. Apply dismantles the bridge in the registry when asked,
 * writes the bridge's settings onto the interface that replaces it and writes the VPN adapter list
 * into config.xml in the install folder. Bridge removal and the interface update can set
 * rebootNeeded_; the VPN list does not.
 */
#include "applications/NetworkConfigurationApplier.h"

#include "OrvaUtils/KeyHandle.h"
#include "Support.h"
#include "applications/ParamXmlFile.h"
#include "applications/TessarynExceptions.h"
#include "applications/VpnNetwork.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {
const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;
const wchar_t* const kBridgeKey = L"Comm\\MBridge";
}  // namespace

NetworkConfigurationApplier::NetworkConfigurationApplier(const NetworkConfigurationCollector& collector,
                                                         std::wstring installPath)
    : bridgeSettings_(collector.GetBridgeSettings()),
      bridgeToRemove_(collector.IsBridgeToRemove()),
      interfaceToUpdate_(collector.GetInterfaceToUpdate()),
      vpnInterfaces_(collector.GetVpnInterfaces()),
      installPath_(std::move(installPath)) {}

void NetworkConfigurationApplier::Apply() {
  Log(kLogDebug, L"Network configuration applying begin");
  // The bridge is dismantled before its settings are written onto the interface that replaces it.
  if (bridgeToRemove_) RemoveBridge();
  ApplyInterfaces();
  Log(kLogDebug, L"Network configuration applying end");
}

// The bridge adapter's keys stay; after the restart the bridge has no members.
void NetworkConfigurationApplier::RemoveBridge() {
  Log(kLogInfo, L"Removing bridge");
  const std::wstring bridgeTcpIp = TcpIpKeyPath(kBridgeAdapterName);
  if (reg::KeyExists(kLm, bridgeTcpIp)) {
    reg::KeyHandle tcpip(kLm, bridgeTcpIp);
    // Each list becomes a single empty entry, clearing the bridge's extra addresses.
    reg::SetMultiString(tcpip, L"AdditionalIpAddress", {L""});
    reg::SetMultiString(tcpip, L"AdditionalSubnetmask", {L""});
    rebootNeeded_ = true;
  }
  if (!reg::KeyExists(kLm, kBridgeKey)) return;
  std::vector<std::wstring> members;
  {
    // The block closes the bridge key before each member's key is opened.
    reg::KeyHandle bridge(kLm, kBridgeKey);
    reg::GetMultiString(bridge, L"Bind", members);
    reg::SetMultiString(bridge, L"Bind", {L""});
  }
  for (const std::wstring& member : members) {
    const std::wstring parms = ParmsKeyPath(member);
    // Members without the key or the value are skipped.
    if (!reg::KeyExists(kLm, parms) || !reg::ValueExists(kLm, parms, L"ProtocolsToBindTo")) continue;
    reg::KeyHandle key(kLm, parms);
    reg::DeleteValue(key, L"ProtocolsToBindTo");
  }
  rebootNeeded_ = true;
}

void NetworkConfigurationApplier::ApplyInterfaces() {
  if (!interfaceToUpdate_.empty()) SetBridgeInfoToInterface();
  if (!vpnInterfaces_.empty()) SetVpnAdapters();
}

void NetworkConfigurationApplier::SetBridgeInfoToInterface() {
  Log(kLogInfo, L"Setting bridge info to interface \"" + interfaceToUpdate_ + L"\"");
  try {
    bridgeSettings_.Write(interfaceToUpdate_);
  } catch (...) {
    Log(kLogDebug, L"Error configuring network adapters");
    // Any failure of the write is reported as one runtime exception, and no reboot is then
    // requested.
    throw TessarynRuntimeException(L"Error configuring network adapters");
  }
  rebootNeeded_ = true;
}

void NetworkConfigurationApplier::SetVpnAdapters() {
  Log(kLogInfo, L"Setting adapters to reach through VPN");
  std::wstring list;
  for (const std::wstring& name : vpnInterfaces_) {
    if (!list.empty()) list += L";";
    // The TXA instance keeps its name and every other entry gets the Ethernet prefix, so {"A",
    // TXA} becomes "<prefixed A>;<TXA>".
    list += name == kTxaInstanceName ? name : AddEthPrefix(name);
  }
  Log(kLogInfo, L"Interfaces list: " + list);
  ParamXmlFile parameters(Combine(installPath_, L"config.xml"));
  parameters.SetValue(L"VPNAdapterList", list);
  parameters.Save();
}

}  // namespace repository
