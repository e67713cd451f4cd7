// The network of a demo panel, as the factory and the remote-access installation leave it: the
// Ethernet adapters DM9CE1 (fixed address, the VPN filter attached, so that its settings live on
// the virtual adapter "ETH\DM9CE1") and DM9CE2 (DHCP, with a lease), the network bridge MBRIDGE1
// holding the virtual adapter TXA1 with its stored identity, the modem initialisation and the
// adapter name mappings.
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/KeyHandle.h"
#include "ce/ce.h"
#include "panel/panel.h"
#include "system/TxaMacCodec.h"

namespace panel {
namespace {

namespace reg = OrvaUtils::Registry;
// The machine-wide root, which holds every key written here except the adapter name mapping.
const ce::HKEY kNetworkLm = ce::HKEY_LOCAL_MACHINE;
// The current-user root, used only for the mapping of "ETH\DM9CE1" to "DM9CE1" in WriteVpnFilter.
const ce::HKEY kNetworkCu = ce::HKEY_CURRENT_USER;

// Opens the key at root and path, and chains value writes on it. Each setter returns *this, so one
// expression can fill a key. The temporary NetworkKey in such an expression, with its handle,
// lasts until the end of that full expression.
struct NetworkKey {
  NetworkKey(ce::HKEY root, const std::wstring& path) : handle(root, path, 0) {}
  NetworkKey& Sz(const wchar_t* name, const std::wstring& text) {
    reg::SetString(handle, name, text);
    return *this;
  }
  NetworkKey& Dw(const wchar_t* name, ce::DWORD value) {
    reg::SetDword(handle, name, value);
    return *this;
  }
  NetworkKey& Bin(const wchar_t* name, const std::vector<std::uint8_t>& bytes) {
    reg::SetBinary(handle, name, bytes);
    return *this;
  }
  NetworkKey& Multi(const wchar_t* name, const std::vector<std::wstring>& strings) {
    reg::SetMultiString(handle, name, strings);
    return *this;
  }
  reg::KeyHandle handle;
};

// Works on a copy of the given configuration and hands the copy to the current panel. If an
// adapter named DM9CE2 already exists, it returns without a call, so repeated runs never add it
// twice.
void AddSecondAdapter(const ce::PanelConfig& config) {
  ce::PanelConfig updated = config;
  bool present = false;
  // Once a match is found, || skips the remaining comparisons, and present stays true.
  for (const ce::AdapterConfig& adapter : updated.adapters) present = present || adapter.name == L"DM9CE2";
  if (present) return;
  ce::AdapterConfig second;
  second.name = L"DM9CE2";
  second.description = L"Ethernet adapter";
  second.mac = {0x00, 0x30, 0xd8, 0x01, 0x02, 0x04};
  second.bindings = {L"TCPIP"};
  updated.adapters.push_back(second);
  ce::Panel::Current().UpdateConfig(updated);
}

// A miniport driver key or one of its adapters: what NDIS loads.
void NdisKey(const std::wstring& path, const std::wstring& displayName, const std::wstring& image) {
  // Every driver and adapter key written through here gets the group "NDIS" and the given image
  // name.
  NetworkKey(kNetworkLm, path).Sz(L"DisplayName", displayName).Sz(L"Group", L"NDIS").Sz(L"ImagePath", image);
}

void WriteEthernet() {
  NdisKey(L"Comm\\DM9CE", L"Ethernet Driver", L"dm9ce.dll");
  // Route names both adapter instance keys that are written below under Comm\DM9CE1 and
  // Comm\DM9CE2.
  NetworkKey(kNetworkLm, L"Comm\\DM9CE\\Linkage").Multi(L"Route", {L"DM9CE1", L"DM9CE2"});

  NdisKey(L"Comm\\DM9CE1", L"DM9CE1: Ethernet Adapter", L"dm9ce.dll");
  // DM9CE1 gets no TcpIp subkey here. UpperBind points it at TESSARYNVPN, and its addresses are
  // written under Comm\ETH\DM9CE1 in WriteVpnFilter.
  NetworkKey(kNetworkLm, L"Comm\\DM9CE1\\Parms")
      .Dw(L"BusNumber", 0)
      .Dw(L"BusType", 0)
      .Dw(L"InterruptNumber", 37)
      .Dw(L"NetLuidIndex", 3)
      .Multi(L"ProtocolsToBindTo", {L"TCPIP"})
      .Multi(L"UpperBind", {L"TESSARYNVPN"});

  NdisKey(L"Comm\\DM9CE2", L"DM9CE2: Ethernet Adapter", L"dm9ce.dll");
  NetworkKey(kNetworkLm, L"Comm\\DM9CE2\\Parms")
      .Dw(L"BusNumber", 0)
      .Dw(L"BusType", 0)
      .Dw(L"InterruptNumber", 38)
      .Sz(L"NetCfgInstanceId", L"{6C0D35A2-18E4-4B7F-9C51-2E7B0F3A9D84}");
  // The static lists are zeroed while EnableDHCP is 1, so the Dhcp* values below are what the
  // adapter holds. Lease is 86400 s (24 h). T1 is 43200 s, half of the lease, and T2 is 75600 s,
  // 7/8 of it.
  NetworkKey(kNetworkLm, L"Comm\\DM9CE2\\Parms\\TcpIp")
      .Dw(L"EnableDHCP", 1)
      .Multi(L"IpAddress", {L"0.0.0.0"})
      .Multi(L"Subnetmask", {L"0.0.0.0"})
      .Multi(L"DefaultGateway", {})
      .Multi(L"DNS", {})
      // The lease of the running DHCP client: the panel's own, never carried to another one.
      .Sz(L"DhcpIPAddress", L"172.16.4.37")
      .Sz(L"DhcpSubnetMask", L"255.255.255.0")
      .Multi(L"DhcpDefaultGateway", {L"172.16.4.1"})
      .Multi(L"DhcpDNS", {L"172.16.4.2"})
      .Sz(L"DhcpServer", L"172.16.4.2")
      .Multi(L"DhcpWINS", {})
      .Sz(L"Domain", L"plant.local")
      .Dw(L"Lease", 86400)
      .Dw(L"LeaseObtainedHigh", 0x01DB4C2A)
      .Dw(L"LeaseObtainedLow", 0x5E3B9000)
      .Dw(L"LeaseTerminatesTime", 0x6763A100)
      .Dw(L"T1", 43200)
      .Dw(L"T2", 75600);
}

// The filter lies on DM9CE1: DM9CE1 is bound to the filter alone, its protocols and settings moved
// to the virtual adapter above it.
void WriteVpnFilter() {
  // TargetAdapters names DM9CE1, the same adapter whose UpperBind names this key.
  NetworkKey(kNetworkLm, L"Comm\\TESSARYNVPN")
      .Sz(L"Group", L"NDIS")
      .Sz(L"ImagePath", L"otfd.dll")
      .Dw(L"NoDeviceCreate", 1)
      .Dw(L"EnableLog", 0)
      .Sz(L"LogPath", L"\\Temp\\OTFDLog.txt")
      .Multi(L"TargetAdapters", {L"DM9CE1"});
  NetworkKey(kNetworkLm, L"Drivers\\BuiltIn\\OTFD").Sz(L"DLL", L"otfd.dll").Dw(L"Index", 0).Sz(L"Prefix", L"TFD");
  NetworkKey(kNetworkLm, L"Comm\\ETH\\DM9CE1\\Parms")
      .Dw(L"BusNumber", 0)
      .Dw(L"BusType", 0)
      .Dw(L"DisablePowerManagement", 1)
      .Dw(L"FilterDriver", 1)
      .Sz(L"UnderlyingAdapterName", L"DM9CE1")
      .Multi(L"ProtocolsToBindTo", {L"TCPIP"});
  NetworkKey(kNetworkLm, L"Comm\\ETH\\DM9CE1\\Parms\\TcpIp")
      .Dw(L"EnableDHCP", 0)
      .Multi(L"IpAddress", {L"192.168.10.50"})
      .Multi(L"Subnetmask", {L"255.255.255.0"})
      .Multi(L"AdditionalIpAddress", {})
      .Multi(L"AdditionalSubnetmask", {})
      .Multi(L"DefaultGateway", {L"192.168.10.1"})
      .Multi(L"DNS", {L"192.168.10.2", L"192.168.10.3"});
  // The mapping's value name is the virtual adapter's path "ETH\DM9CE1", and its data is the plain
  // adapter name.
  NetworkKey(kNetworkCu, L"Comm\\AdapterNameMappings").Sz(L"ETH\\DM9CE1", L"DM9CE1");
}

// The virtual adapter as the remote-access installation writes it, alone in the bridge.
void WriteBridgeAndVirtualAdapter() {
  NdisKey(L"Comm\\MBridge", L"Network Bridge", L"mbridge.dll");
  NetworkKey(kNetworkLm, L"Comm\\MBridge\\Linkage").Multi(L"Route", {L"MBRIDGE1"});
  NetworkKey(kNetworkLm, L"Comm\\MBridge").Multi(L"Bind", {L"TXA1"});
  NdisKey(L"Comm\\MBRIDGE1", L"MBRIDGE1: Network Bridge", L"mbridge.dll");
  NetworkKey(kNetworkLm, L"Comm\\MBRIDGE1\\Parms").Multi(L"ProtocolsToBindTo", {L"TCPIP"});
  NetworkKey(kNetworkLm, L"Comm\\MBRIDGE1\\Parms\\TcpIp")
      .Dw(L"EnableDHCP", 0)
      .Multi(L"IpAddress", {L"10.8.0.1"})
      .Multi(L"Subnetmask", {L"255.255.255.0"})
      .Multi(L"AdditionalIpAddress", {})
      .Multi(L"AdditionalSubnetmask", {})
      .Multi(L"DefaultGateway", {L"0.0.0.0"});

  NdisKey(L"Comm\\TXA", L"TXA Virtual Ethernet Device", L"TessarynEthernetAdapter.dll");
  NetworkKey(kNetworkLm, L"Comm\\TXA\\Linkage").Multi(L"Route", {L"TXA1"});
  NdisKey(L"Comm\\TXA1", L"TXA1: Virtual Ethernet Device", L"TessarynEthernetAdapter.dll");
  // GenerateTxaMac fills the address and TxaMacCodec::Encode turns it into the fixed Bytes array.
  // That array is copied into a vector for the binary value "Data".
  OrvaUtils::MacAddress mac{};
  repository::GenerateTxaMac(mac);
  repository::TxaMacCodec::Bytes data{};
  repository::TxaMacCodec::Encode(mac, data);
  // TXA1 binds to the bridge protocol and NDISUIO rather than to TCPIP directly.
  NetworkKey(kNetworkLm, L"Comm\\TXA1\\Parms")
      .Dw(L"*IfType", 6)
      .Dw(L"BusNumber", 0)
      .Dw(L"BusType", 0)
      .Dw(L"MediaStatus", 1)
      .Dw(L"MTU", 1280)
      .Bin(L"Data", std::vector<std::uint8_t>(data.begin(), data.end()))
      .Dw(L"StreamIndex", 1)
      .Sz(L"StreamName", L"TXA")
      .Multi(L"ProtocolsToBindTo", {L"MBRIDGE", L"NDISUIO"});
  // DNS and WINS are each a list holding one empty string, unlike the empty DefaultGateway lists
  // written elsewhere.
  NetworkKey(kNetworkLm, L"Comm\\TXA1\\Parms\\TcpIp")
      .Dw(L"EnableDHCP", 0)
      .Multi(L"IpAddress", {L"10.8.0.1"})
      .Multi(L"Subnetmask", {L"255.255.255.0"})
      .Multi(L"DefaultGateway", {L"0.0.0.0"})
      .Multi(L"DNS", {L""})
      .Multi(L"WINS", {L""});
}

}  // namespace

// The panel configuration is updated before any registry key is written. The root keys are flushed
// once, after the last key, including the modem key.
void FillDemoNetwork(const ce::PanelConfig& config) {
  AddSecondAdapter(config);
  WriteEthernet();
  WriteVpnFilter();
  WriteBridgeAndVirtualAdapter();
  // The modem initialisation strings go under the value names "1", "2" and "4"; none is written
  // under "3".
  NetworkKey(kNetworkLm, L"Drivers\\Unimodem\\Init").Sz(L"1", L"AT").Sz(L"2", L"ATE0V1&C1&D2").Sz(L"4", L"ATS0=0");
  reg::FlushRootKeys();
}

}  // namespace panel
