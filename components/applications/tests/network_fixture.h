// The network of the remote-access tests: a panel whose NDIS adapters come from its panel.xml
// (DM9CE1, DM9CE2, both with fixed addresses) and from its registry at boot (the bridge MBRIDGE1, the
// virtual adapter TXA1, the filter's virtual adapters), and small registry helpers for lists.
#pragma once

#include "app_fixture.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "applications/VpnNetwork.h"

namespace apptest {

using repository::ParmsKeyPath;
using repository::TcpIpKeyPath;
inline const ce::HKEY kCu = ce::HKEY_CURRENT_USER;
using Strings = std::vector<std::wstring>;

inline ce::PanelConfig NetworkConfig(bool runtimeIgnoresClose = false) {
  ce::PanelConfig config = HmiPanelConfig(runtimeIgnoresClose);
  ce::AdapterConfig second = config.adapters.front();
  second.name = L"DM9CE2";
  second.mac = {0x00, 0x30, 0xd8, 0x01, 0x02, 0x04};
  config.adapters.push_back(second);
  return config;
}

inline void SetMulti(ce::HKEY root, const std::wstring& path, const std::wstring& name, const Strings& list) {
  reg::KeyHandle key(root, path, 0);
  reg::SetMultiString(key, name, list);
}
inline std::optional<Strings> GetMulti(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(root, path, name)) return std::nullopt;
  reg::KeyHandle key(root, path);
  Strings out;
  reg::GetMultiString(key, name, out);
  return out;
}
// The stored bytes of a value, for lists whose entries are empty strings.
inline std::size_t RawSize(const std::wstring& path, const std::wstring& name) {
  reg::KeyHandle key(kLm, path);
  std::vector<std::uint8_t> buffer;
  ce::DWORD size = 0, type = 0;
  reg::QueryValue(key, name, buffer, size, type);
  return size;
}

inline void NdisKey(const std::wstring& path, const std::wstring& image) {
  SetSz(kLm, path, L"Group", L"NDIS");
  SetSz(kLm, path, L"ImagePath", image);
}

inline void StaticTcpIp(const std::wstring& adapter, const Strings& ips, const Strings& masks) {
  const std::wstring key = TcpIpKeyPath(adapter);
  SetDw(kLm, key, L"EnableDHCP", 0);
  SetMulti(kLm, key, L"IpAddress", {ips.front()});
  SetMulti(kLm, key, L"Subnetmask", {masks.front()});
  SetMulti(kLm, key, L"AdditionalIpAddress", Strings(ips.begin() + 1, ips.end()));
  SetMulti(kLm, key, L"AdditionalSubnetmask", Strings(masks.begin() + 1, masks.end()));
  SetMulti(kLm, key, L"DefaultGateway", {L"192.168.10.1"});
  SetMulti(kLm, key, L"DNS", {L"192.168.10.2", L"192.168.10.3"});
}

// A panel with two Ethernet adapters of fixed addresses, bound to TCP/IP; the layouts below add the
// software adapters, which NDIS finds at the next Boot().
class NetworkPanel {
 public:
  explicit NetworkPanel(std::uint16_t model = 0x0B15, bool runtimeIgnoresClose = false)
      : panel_(NetworkConfig(runtimeIgnoresClose)), identity_(2, model) {
    panel_.UseVirtualClock();
    reg::KeyHandle(kLm, L"init", 0);
    for (const wchar_t* adapter : {L"DM9CE1", L"DM9CE2"}) {
      SetMulti(kLm, ParmsKeyPath(adapter), L"ProtocolsToBindTo", {L"TCPIP"});
      StaticTcpIp(adapter, {std::wstring(L"192.168.20.") + (adapter[5] == L'1' ? L"1" : L"2")}, {L"255.255.255.0"});
    }
    // The panel is up: NDIS has made its list, so what is registered from here on is registered.
    Strings names;
    OrvaUtils::GetAdapterNames(names);
  }
  ~NetworkPanel() { ce::EndAllPanelProcesses(); }
  // What a boot does: NDIS lists the adapters of panel.xml and of the registry afresh.
  void Boot() { ce::testing::RunHostCommand("rm -rf '" + panel_.root() + "/run/ndis'"); }
  ce::testing::TempPanel& panel() { return panel_; }
  std::string Root() const { return panel_.root(); }
  std::string Fs() const { return panel_.root() + "/fs"; }

  void VirtualAdapter(const Strings& bindings) {
    NdisKey(L"Comm\\TXA", L"TessarynEthernetAdapter.dll");
    SetMulti(kLm, L"Comm\\TXA\\Linkage", L"Route", {L"TXA1"});
    NdisKey(L"Comm\\TXA1", L"TessarynEthernetAdapter.dll");
    SetMulti(kLm, L"Comm\\TXA1\\Parms", L"ProtocolsToBindTo", bindings);
    StaticTcpIp(L"TXA1", {L"10.8.0.1"}, {L"255.255.255.0"});
  }
  // The bridge holding these members, with the addresses the panel is reached at.
  void Bridge(const Strings& members) {
    NdisKey(L"Comm\\MBridge", L"mbridge.dll");
    SetMulti(kLm, L"Comm\\MBridge\\Linkage", L"Route", {L"MBRIDGE1"});
    SetMulti(kLm, L"Comm\\MBridge", L"Bind", members);
    NdisKey(L"Comm\\MBRIDGE1", L"mbridge.dll");
    SetMulti(kLm, ParmsKeyPath(L"MBRIDGE1"), L"ProtocolsToBindTo", {L"TCPIP"});
    StaticTcpIp(L"MBRIDGE1", {L"192.168.10.50", L"10.8.0.2"}, {L"255.255.255.0", L"255.255.0.0"});
    for (const std::wstring& member : members)
      if (member != L"TXA1") SetMulti(kLm, ParmsKeyPath(member), L"ProtocolsToBindTo", {L"MBRIDGE"});
  }

 private:
  ce::testing::TempPanel panel_;
  PanelIdentity identity_;
};

}  // namespace apptest
