// The network steps of the remote-access installation on a panel whose NDIS adapters come from its
// panel.xml (DM9CE1, DM9CE2) and from its registry at boot (the bridge MBRIDGE1, the virtual adapter
// TXA1, the filter's virtual adapters): the bridge carry-over (collector and applier), the virtual
// adapter's keys and registration, and the VPN filter driver.
#include <gtest/gtest.h>

#include "OrvaUtils/NetworkAdapters.h"
#include "network_fixture.h"
#include "applications/NetworkConfigurationApplier.h"
#include "applications/NetworkConfigurationCollector.h"
#include "applications/ParamXmlFile.h"
#include "applications/TcpIpSettings.h"
#include "applications/VirtualEthernetAdapter.h"
#include "applications/VpnFilterDriver.h"
#include "applications/VpnNetwork.h"
#include "system/TxaMacCodec.h"

namespace {

using namespace repository;
using namespace apptest;

const TcpIpSettings kBridgeSettings = {
    false, {{L"192.168.10.50", L"255.255.255.0"}, {L"10.8.0.2", L"255.255.0.0"}}, L"192.168.10.1", L"192.168.10.2",
    L"192.168.10.3"};
const std::wstring kInstall = L"\\MMCMemory\\Tessaryn Runtime";

// Table-driven test: each case builds a bridge layout, boots the panel, runs the collector and
// then the applier, and checks both. For example, TXA bridged with DM9CE1 alone dissolves the
// bridge, moves its settings to DM9CE1, writes ETH\DM9CE1 as the VPN list and needs a reboot.
TEST(BridgeCarryOver, CollectedAndApplied) {
  // bridgeToRemove means the bridge is dissolved; interfaceToUpdate is the adapter that receives
  // the bridge's settings; dissolved gates the registry checks made after Apply.
  struct Case {
    const char* what;
    std::function<void(NetworkPanel&)> layout;
    bool collected;
    bool bridgeToRemove;
    std::wstring interfaceToUpdate;
    Strings vpnInterfaces;
    bool needsTxa;
    std::wstring vpnAdapterList;  // written by the applier; empty: not written
    bool dissolved;
  } cases[] = {
      {"TXA bridged with one Ethernet adapter",
       [](NetworkPanel& p) {
         // TXA1 is bound to the bridge and NDISUIO, then listed with DM9CE1 in the bridge's Bind
         // value before boot.
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         p.Bridge({L"DM9CE1", L"TXA1"});
       },
       true, true, L"DM9CE1", {L"DM9CE1"}, false, L"ETH\\DM9CE1", true},
      {"TXA alone in the bridge",
       [](NetworkPanel& p) {
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         // With TXA1 as the only member, the bridge's settings go to TXA1 itself, and TXA1 is also
         // the VPN interface.
         p.Bridge({L"TXA1"});
       },
       true, true, L"TXA1", {L"TXA1"}, true, L"TXA1", true},
      {"TXA bridged with two Ethernet adapters",
       [](NetworkPanel& p) {
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         // With two Ethernet members the bridge stays, and the VPN runs over MBRIDGE1 with no
         // interface moved.
         p.Bridge({L"DM9CE1", L"DM9CE2", L"TXA1"});
       },
       true, false, L"", {L"MBRIDGE1"}, false, L"ETH\\MBRIDGE1", false},
      {"TXA not bridged", [](NetworkPanel& p) { p.VirtualAdapter({L"TCPIP"}); }, true, false, L"", {L"TXA1"}, true,
       L"TXA1", false},
      {"no TXA at all", [](NetworkPanel& p) { p.Bridge({L"DM9CE1"}); }, true, false, L"", {}, false, L"", false},
      {"two additional addresses with one mask",
       [](NetworkPanel& p) {
         p.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
         p.Bridge({L"DM9CE1", L"TXA1"});
         // Two additional addresses against one additional mask make collection fail; every other
         // expected field stays at its default.
         SetMulti(kLm, TcpIpKeyPath(L"MBRIDGE1"), L"AdditionalIpAddress", {L"10.8.0.2", L"10.8.0.3"});
       },
       false, true, L"", {}, false, L"", false},
  };
  // Each case gets a fresh panel, and the layout is written before Boot so that the adapters load
  // from the registry.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkPanel panel;
    c.layout(panel);
    panel.Boot();
    // The capture starts after boot, so the log holds only the collector's and the applier's
    // lines.
    LogCapture log;
    NetworkConfigurationCollector collector;
    collector.Collect();
    EXPECT_EQ(collector.IsCollected(), c.collected) << log.Text();
    EXPECT_EQ(collector.IsBridgeToRemove(), c.bridgeToRemove);
    EXPECT_EQ(collector.GetInterfaceToUpdate(), c.interfaceToUpdate);
    EXPECT_EQ(collector.GetVpnInterfaces(), c.vpnInterfaces);
    EXPECT_EQ(collector.NeedsTxa(), c.needsTxa);
    // A failed collection is checked only through its log message; the applier is not run.
    if (!c.collected) {
      EXPECT_TRUE(log.Has("Error getting network configuration Ip amount is not equals to mask amount")) << log.Text();
      continue;
    }
    if (c.bridgeToRemove) {
      EXPECT_TRUE(collector.GetBridgeSettings() == kBridgeSettings);
    }
    if (c.interfaceToUpdate.empty() && c.needsTxa) {
      EXPECT_EQ(collector.GetTxaSettings().addresses.front().first, L"10.8.0.1") << "read for the log";
    }

    // A config.xml with empty Params makes the empty default of GetValue stand for "not written".
    ASSERT_TRUE(Put(kInstall + L"\\config.xml", "<Config><Version>1.0</Version><Params/></Config>"));
    NetworkConfigurationApplier applier(collector, kInstall);
    applier.Apply();
    EXPECT_EQ(ParamXmlFile(kInstall + L"\\config.xml").GetValue(L"VPNAdapterList", L""), c.vpnAdapterList);
    // A reboot is expected when the bridge is dissolved or an adapter's settings were rewritten;
    // the two-adapter and no-TXA cases need none.
    EXPECT_EQ(applier.IsRebootNeeded(), c.dissolved || !c.interfaceToUpdate.empty());
    if (c.dissolved) {
      // Bind reads back as an empty list but takes 4 bytes: one empty wide string plus the list's
      // terminating null, two bytes each.
      EXPECT_EQ(GetMulti(kLm, L"Comm\\MBridge", L"Bind"), Strings{}) << "one empty name";
      EXPECT_EQ(RawSize(L"Comm\\MBridge", L"Bind"), 4u);
      EXPECT_EQ(RawSize(TcpIpKeyPath(L"MBRIDGE1"), L"AdditionalIpAddress"), 4u);
      // Neither the former member nor TXA1 keeps an explicit ProtocolsToBindTo list.
      EXPECT_FALSE(reg::ValueExists(kLm, ParmsKeyPath(c.interfaceToUpdate), L"ProtocolsToBindTo"));
      EXPECT_FALSE(reg::ValueExists(kLm, L"Comm\\TXA1\\Parms", L"ProtocolsToBindTo"));
      TcpIpSettings moved;
      // The bridge's settings, read back from the adapter that received them, must equal
      // kBridgeSettings exactly.
      moved.Read(c.interfaceToUpdate);
      EXPECT_TRUE(moved == kBridgeSettings) << Narrow(moved.ToString());
    } else if (reg::KeyExists(kLm, L"Comm\\MBridge")) {
      EXPECT_NE(GetMulti(kLm, L"Comm\\MBridge", L"Bind"), Strings{});
    }
  }
}

// Copies a DHCP configuration from DM9CE2 onto DM9CE1 and checks how the empty lists are stored.
TEST(BridgeCarryOver, DhcpSettingsWrittenToAnotherAdapter) {
  NetworkPanel panel;
  SetDw(kLm, TcpIpKeyPath(L"DM9CE2"), L"EnableDHCP", 1);
  TcpIpSettings dhcp;
  dhcp.Read(L"DM9CE2");
  // With DHCP on, ToString prints only the flag line.
  EXPECT_EQ(Narrow(dhcp.ToString()), "DHCPenabled: true\n");
  dhcp.Write(L"DM9CE1");
  const std::wstring key = TcpIpKeyPath(L"DM9CE1");
  EXPECT_EQ(GetDw(kLm, key, L"EnableDHCP"), 1u);
  // Write leaves IpAddress alone when the settings carry no address, so DM9CE1 keeps the address
  // it booted with.
  EXPECT_EQ(GetMulti(kLm, key, L"IpAddress"), Strings{L"192.168.20.1"}) << "no address: the old one stays";
  // 2 bytes hold only the terminating null, which stores an empty multi-string list.
  EXPECT_EQ(RawSize(key, L"AdditionalIpAddress"), 2u) << "an empty list";
  EXPECT_EQ(RawSize(key, L"AdditionalSubnetmask"), 2u);
  EXPECT_EQ(RawSize(key, L"DefaultGateway"), 4u) << "one empty string";
  // 6 bytes: two empty strings of one null each, plus the list terminator.
  EXPECT_EQ(RawSize(key, L"DNS"), 6u) << "two empty strings";
  // Addresses print as ip/mask pairs; gateway and DNS lists are space-separated, with no space
  // after their colons.
  EXPECT_EQ(Narrow(kBridgeSettings.ToString()),
            "DHCPenabled: false\nStatic IP Addresses: (ip: 192.168.10.50 mask: 255.255.255.0) (ip: 10.8.0.2 mask: "
            "255.255.0.0)\nGateway IP Addresses:192.168.10.1\nDNS IP Addresses:192.168.10.2 192.168.10.3\n");
}

// The shared TXA test: the instance "TXA1", or the adapter's description as written.
TEST(VirtualAdapter, OneTestForTheVirtualAdapter) {
  for (const wchar_t* name : {L"TXA1", L"my tessaryn ethernet adapter 1"}) EXPECT_TRUE(IsTxaAdapterName(name));
  for (const wchar_t* name : {L"TXA2", L"TXA10", L"TXA", L"txa1", L"DM9CE1", L"ETH\\TXA1", L"Tessaryn Ethernet Adapter"})
    EXPECT_FALSE(IsTxaAdapterName(name)) << Narrow(name);
}

// Another instance of the miniport counts as an installed virtual adapter for the installation, and
// as an ordinary adapter everywhere else: a filter candidate, never taken for the bridge's TXA.
TEST(VirtualAdapter, AnotherInstanceIsInstalledButNoTxa) {
  // TXA2 is registered through the miniport's Linkage Route and placed in the bridge, but it is
  // never treated as TXA1.
  NetworkPanel panel;
  NdisKey(L"Comm\\TXA", L"TessarynEthernetAdapter.dll");
  SetMulti(kLm, L"Comm\\TXA\\Linkage", L"Route", {L"TXA2"});
  NdisKey(L"Comm\\TXA2", L"TessarynEthernetAdapter.dll");
  SetMulti(kLm, ParmsKeyPath(L"TXA2"), L"ProtocolsToBindTo", {L"MBRIDGE"});
  StaticTcpIp(L"TXA2", {L"10.8.0.1"}, {L"255.255.255.0"});
  panel.Bridge({L"DM9CE1", L"TXA2"});
  panel.Boot();
  // Exists holds because the miniport has an instance; Present and IsTxaInBridge are false because
  // TXA1 itself is not loaded.
  EXPECT_TRUE(TxaAdapterExists());
  EXPECT_FALSE(TxaAdapterPresent());
  EXPECT_FALSE(IsTxaInBridge());
  // With the members flag set, bridge members are listed, so TXA2 shows up as an ordinary
  // candidate.
  const Strings candidates = VpnFilterDriver(true).Candidates();
  EXPECT_NE(std::find(candidates.begin(), candidates.end(), L"TXA2"), candidates.end());
  NetworkConfigurationCollector collector;
  collector.Collect();
  EXPECT_TRUE(collector.IsCollected());
  EXPECT_FALSE(collector.IsBridgeToRemove());
  // The collector sees no TXA, so nothing is removed and no VPN interface is chosen.
  EXPECT_TRUE(collector.GetVpnInterfaces().empty());
  EXPECT_FALSE(collector.NeedsTxa());
}

TEST(VirtualAdapter, InstalledRegisteredAndUninstalled) {
  NetworkPanel panel;
  LogCapture log;
  std::vector<OrvaUtils::MacAddress> macs;
  // The virtual clock makes the tick count, which seeds the address, advance only when the test
  // advances it.
  ce::VirtualClock& clock = panel.panel().UseVirtualClock();
  for (int i = 0; i < 2; ++i) {
    clock.Advance(10);  // each installation at its own tick count, the address's seed
    OrvaUtils::MacAddress expected{};
    // The expected address is drawn at the same tick count as the install, so both must be equal.
    GenerateTxaMac(expected);
    // The second pass installs over existing keys, rewriting Data with a new address and
    // registering again.
    InstallEthernetAdapterKeys();
    const auto data = GetBin(kLm, L"Comm\\TXA1\\Parms", L"Data");
    ASSERT_TRUE(data);
    OrvaUtils::MacAddress mac{};
    ASSERT_TRUE(TxaMacCodec::Decode(data->data(), data->size(), mac));
    EXPECT_EQ(mac, expected) << "the address drawn after seeding with the tick count";
    // The first three bytes are fixed, and the fourth is limited to 0 through 7.
    EXPECT_EQ(mac[0], 0x02);
    EXPECT_EQ(mac[1], 0x5B);
    EXPECT_EQ(mac[2], 0x3E);
    EXPECT_LE(mac[3], 7);
    macs.push_back(mac);
  }
  EXPECT_NE(macs[0], macs[1]) << "another tick count, another address";
  EXPECT_EQ(GetSz(kLm, L"Comm\\TXA1", L"ImagePath"), L"TessarynEthernetAdapter.dll");
  EXPECT_EQ(GetMulti(kLm, L"Comm\\TXA1\\Parms\\TcpIp", L"IpAddress"), Strings{L"10.8.0.1"});
  // InstallEthernetAdapterKeys registers the adapter with NDIS itself; no boot is needed.
  EXPECT_TRUE(TxaAdapterExists()) << "registered at once";
  // The second registration finds it registered: NDIS's refusal is logged, not thrown.
  EXPECT_TRUE(log.Has("TXA register successed")) << log.Text();
  EXPECT_TRUE(log.Has("TXA register failed: -2147024713")) << log.Text();

  // Uninstalling removes the values that load the driver and the Route entry, but keeps the Parms
  // key with its Data, MTU and TcpIp subkey.
  UninstallTxaAdapterKeys();
  EXPECT_FALSE(TxaAdapterExists());
  for (const wchar_t* key : {L"Comm\\TXA", L"Comm\\TXA1"})
    for (const wchar_t* value : {L"ImagePath", L"Group", L"DisplayName"}) EXPECT_FALSE(reg::ValueExists(kLm, key, value));
  EXPECT_FALSE(reg::ValueExists(kLm, L"Comm\\TXA\\Linkage", L"Route"));
  EXPECT_TRUE(GetBin(kLm, L"Comm\\TXA1\\Parms", L"Data")) << "the identity stays";
  EXPECT_EQ(GetDw(kLm, L"Comm\\TXA1\\Parms", L"MTU"), 1280u);
  EXPECT_TRUE(reg::KeyExists(kLm, L"Comm\\TXA1\\Parms\\TcpIp"));
  panel.Boot();
  EXPECT_FALSE(TxaAdapterExists()) << "not loaded at boot either";
  // A second uninstall with the values already gone must succeed quietly.
  UninstallTxaAdapterKeys();  // nothing left to delete: no error

  // The requests carry exactly 24 and 16 bytes.
  const std::string requests = ce::testing::ReadHostFile(panel.Root() + "/dev/log/NDS0.log");
  // The log records each request's code and input in hex: 48 hex digits make 24 bytes, and the 32
  // below make 16.
  EXPECT_NE(requests.find("0x00170026 in=540058004100000054005800410031000000000000000000 "), std::string::npos)
      << requests;
  EXPECT_NE(requests.find("0x0017002A in=54005800410031000000000000000000 "), std::string::npos) << requests;
}

// RemoveTxaFromBridge drops only TXA1 from Bind; AddTxaToBridge appends it after the existing
// members.
TEST(VirtualAdapter, TakenOutOfTheBridge) {
  NetworkPanel panel;
  panel.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
  panel.Bridge({L"DM9CE1", L"TXA1"});
  panel.Boot();
  RemoveTxaFromBridge();
  EXPECT_EQ(GetMulti(kLm, L"Comm\\MBridge", L"Bind"), Strings{L"DM9CE1"});
  AddTxaToBridge();
  EXPECT_EQ(GetMulti(kLm, L"Comm\\MBridge", L"Bind"), (Strings{L"DM9CE1", L"TXA1"}));
}

// ---- the VPN filter driver -----------------------------------------------------------------------

bool Attached(const std::wstring& plain) { return VpnFilterDriver::IsAttached(plain, L"ETH\\" + plain); }

TEST(VpnFilter, CandidatesAndTargetsInEitherNameForm) {
  NetworkPanel panel;
  panel.VirtualAdapter({L"TCPIP"});
  panel.Boot();
  // TXA is bound to TCPIP here, not bridged, and is still excluded from the candidates.
  EXPECT_EQ(VpnFilterDriver(false).Candidates(), (Strings{L"DM9CE1", L"DM9CE2"})) << "TXA never";

  // The runtime names the virtual adapter, NDIS the plain one: attached once, never detached again.
  VpnFilterDriver driver(false);
  EXPECT_FALSE(driver.IsInstalled({L"ETH\\DM9CE1"}));
  // Install sets the real adapter's UpperBind to the filter, creates ETH\DM9CE1 with the
  // underlying name, protocols and TcpIp settings copied, maps the names under current user, and
  // registers the builtin driver.
  driver.Install({L"ETH\\DM9CE1"});
  EXPECT_TRUE(Attached(L"DM9CE1"));
  EXPECT_FALSE(Attached(L"DM9CE2"));
  EXPECT_TRUE(driver.IsInstalled({L"ETH\\DM9CE1"}));
  EXPECT_TRUE(driver.IsInstalled({L"DM9CE1"}));
  EXPECT_EQ(GetMulti(kLm, L"Comm\\TESSARYNVPN", L"TargetAdapters"), Strings{L"DM9CE1"});
  EXPECT_EQ(GetSz(kLm, L"Comm\\ETH\\DM9CE1\\Parms", L"UnderlyingAdapterName"), L"DM9CE1");
  EXPECT_EQ(GetMulti(kLm, L"Comm\\ETH\\DM9CE1\\Parms", L"ProtocolsToBindTo"), Strings{L"TCPIP"});
  EXPECT_EQ(GetMulti(kLm, L"Comm\\DM9CE1\\Parms", L"UpperBind"), Strings{L"TESSARYNVPN"});
  EXPECT_EQ(GetMulti(kLm, L"Comm\\ETH\\DM9CE1\\Parms\\TcpIp", L"IpAddress"), Strings{L"192.168.20.1"});
  EXPECT_EQ(GetSz(kCu, L"Comm\\AdapterNameMappings", L"ETH\\DM9CE1"), L"DM9CE1");
  EXPECT_EQ(GetSz(kLm, L"Drivers\\BuiltIn\\OTFD", L"Prefix"), L"TFD");

  // After the restart NDIS reports the virtual adapter; the same list is installed.
  panel.Boot();
  EXPECT_EQ(VpnFilterDriver(false).Candidates(), (Strings{L"DM9CE2", L"ETH\\DM9CE1"}));
  EXPECT_TRUE(VpnFilterDriver(false).IsInstalled({L"ETH\\DM9CE1"}));

  // An empty list detaches every attached candidate; the driver keys stay.
  VpnFilterDriver(false).Install({});
  EXPECT_FALSE(Attached(L"DM9CE1"));
  EXPECT_FALSE(reg::ValueExists(kLm, L"Comm\\DM9CE1\\Parms", L"UpperBind")) << "the bindings it had before";
  EXPECT_EQ(GetMulti(kLm, L"Comm\\DM9CE1\\Parms", L"ProtocolsToBindTo"), Strings{L"TCPIP"});
  EXPECT_FALSE(reg::ValueExists(kCu, L"Comm\\AdapterNameMappings", L"ETH\\DM9CE1"));
  EXPECT_EQ(GetMulti(kLm, L"Comm\\TESSARYNVPN", L"TargetAdapters"), Strings{});
  EXPECT_TRUE(VpnFilterDriver::AreDriverKeysInstalled());
}

// Keys that differ are written again without forgetting which adapters the filter serves: an attached
// adapter that is no longer wanted is still detached, not left bound to a filter that ignores it.
TEST(VpnFilter, RewrittenDriverKeysKeepTheAttachedAdapters) {
  NetworkPanel panel;
  panel.Boot();
  VpnFilterDriver(false).Install({L"DM9CE1", L"DM9CE2"});
  // Changing EnableLog makes the driver keys differ, so the next Install must rewrite them.
  SetDw(kLm, L"Comm\\TESSARYNVPN", L"EnableLog", 1);
  ASSERT_FALSE(VpnFilterDriver::AreDriverKeysInstalled());
  panel.Boot();
  VpnFilterDriver driver(false);
  driver.Install({L"ETH\\DM9CE1"});
  EXPECT_TRUE(driver.IsInstalled({L"ETH\\DM9CE1"}));
  EXPECT_EQ(GetDw(kLm, L"Comm\\TESSARYNVPN", L"EnableLog"), 0u);
  EXPECT_EQ(GetMulti(kLm, L"Comm\\TESSARYNVPN", L"TargetAdapters"), Strings{L"DM9CE1"});
  // DM9CE2, attached before the rewrite but no longer wanted, is detached instead of staying
  // bound.
  EXPECT_FALSE(reg::ValueExists(kLm, L"Comm\\DM9CE2\\Parms", L"UpperBind"));
}

TEST(VpnFilter, BridgeRemovalAndNamesWithABackslash) {
  NetworkPanel panel;
  panel.VirtualAdapter({L"MBRIDGE", L"NDISUIO"});
  panel.Bridge({L"DM9CE1", L"TXA1"});
  panel.Boot();
  // Without the members flag the bridge is a candidate and its member DM9CE1 is not; TXA is
  // excluded either way.
  EXPECT_EQ(VpnFilterDriver(false).Candidates(), (Strings{L"DM9CE2", L"MBRIDGE1"}));
  EXPECT_EQ(VpnFilterDriver(true).Candidates(), (Strings{L"DM9CE1", L"DM9CE2"})) << "the members, not the bridge";

  // A real adapter "PCI\E1000" is shown under "PCI-E1000".
  VpnFilterDriver::InstallDriverKeys();
  SetMulti(kLm, ParmsKeyPath(L"PCI\\E1000"), L"ProtocolsToBindTo", {L"TCPIP"});
  StaticTcpIp(L"PCI\\E1000", {L"192.168.30.1"}, {L"255.255.255.0"});
  // Attach takes the virtual name first and the plain name second; the mapping shows the backslash
  // in the plain name as a dash.
  VpnFilterDriver::Attach(L"ETH\\PCI\\E1000", L"PCI\\E1000");
  EXPECT_EQ(GetSz(kCu, L"Comm\\AdapterNameMappings", L"ETH\\PCI\\E1000"), L"PCI-E1000");
  EXPECT_TRUE(Attached(L"PCI\\E1000"));
}

}  // namespace
