// The network adapters component and the stored-MAC codec: which adapters and values a backup
// takes, the miniport drivers it recognises, what a restore cleans up by the stored component
// version, the VPN filter, the checks Force skips, and whether the virtual adapter keeps its MAC.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include <tinyxml2.h>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "panel/clock.h"
#include "panel/panel.h"
#include "repository/ComponentXml.h"
#include "repository/Exceptions.h"
#include "repository/RestoreManager.h"
#include "system/OSConfigurationNetworkAdapters.h"
#include "system/SystemComponents.h"
#include "system/TxaMacCodec.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

// The archive each test backs up to; Backup deletes it first, so every backup starts a new one.
const wchar_t* const kVrp = L"\\network.vrp";
// The component's name, used as the root of its stored registry tree in the archive.
const wchar_t* const kName = L"OSConfigurationNetworkAdapters";
using Names = std::set<std::wstring>;

// One NDIS adapter for panel.xml, with the description equal to the name; an empty mac gives the
// adapter no address.
ce::AdapterConfig Adapter(const wchar_t* name, std::vector<std::wstring> bindings,
                          std::vector<std::uint8_t> mac = {}) {
  ce::AdapterConfig a;
  a.name = name;
  a.description = name;
  a.mac = std::move(mac);
  a.bindings = std::move(bindings);
  return a;
}

// The address of DM9CE1 at backup; giving DM9CE1 another address after the backup makes the
// restore see another panel.
const std::vector<std::uint8_t> kPanelMac = {0x00, 0x30, 0xd8, 0x01, 0x02, 0x03};

// The panel every test starts from: a single adapter, DM9CE1, bound to TCP/IP.
ce::PanelConfig OneAdapter() {
  ce::PanelConfig config = ce::PanelConfig::Default();
  config.adapters = {Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac)};
  return config;
}

void SetMulti(ce::HKEY root, const std::wstring& path, const std::wstring& name,
              const std::vector<std::wstring>& list) {
  reg::KeyHandle key(root, path, 0);
  reg::SetMultiString(key, name, list);
}
// Returns nullopt when the value is missing, so the tests can tell a removed value from an emptied
// list such as the bridge's Bind.
std::optional<std::vector<std::wstring>> GetMulti(const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(kLm, path, name)) return std::nullopt;
  reg::KeyHandle key(kLm, path);
  std::vector<std::wstring> out;
  reg::GetMultiString(key, name, out);
  return out;
}
// Same as GetMulti for binary values; used for the virtual adapter's Data.
std::optional<std::vector<std::uint8_t>> GetBin(const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(kLm, path, name)) return std::nullopt;
  reg::KeyHandle key(kLm, path);
  std::vector<std::uint8_t> out;
  reg::GetBinary(key, name, out);
  return out;
}

// The keys a backup opens for a saved adapter: its own, "Parms" and "Parms\TcpIp".
void AdapterKeys(const std::wstring& adapter) {
  // A saved adapter without its TcpIp subkey fails the backup, as
  // BackupFailsOnAnAdapterWithoutItsKeys shows.
  SetSz(kLm, L"Comm\\" + adapter, L"DisplayName", adapter);
  SetDw(kLm, L"Comm\\" + adapter + L"\\Parms", L"BusType", 0);
  SetMulti(kLm, L"Comm\\" + adapter + L"\\Parms\\TcpIp", L"IpAddress", {L"192.168.1.50"});
}

// Turns a list into a set so the comparisons ignore order.
Names Set(const std::vector<std::wstring>& names) { return Names(names.begin(), names.end()); }

// The "Name" attributes of the items of a list element of the component's index.xml element, in
// order; "<none>" when the list element is missing.
std::vector<std::string> StoredList(const char* list, const char* item) {
  tinyxml2::XMLDocument doc;
  const std::string index = IndexXml(kVrp);
  // "<bad index>" marks an index that does not parse, so the comparison fails with a readable
  // value.
  if (doc.Parse(index.data(), index.size()) != tinyxml2::XML_SUCCESS) return {"<bad index>"};
  const tinyxml2::XMLElement* component =
      doc.RootElement()->FirstChildElement("Components")->FirstChildElement("Component");
  // Only the first Component element is read.
  const tinyxml2::XMLElement* parent = component ? component->FirstChildElement(list) : nullptr;
  if (!parent) return {"<none>"};
  std::vector<std::string> names;
  for (auto* e = parent->FirstChildElement(item); e; e = e->NextSiblingElement(item))
    names.push_back(e->Attribute("Name") ? e->Attribute("Name") : "<no name>");
  return names;
}

// The component with its index.xml element edited after the backup, as an older or damaged
// repository holds it.
class EditedBackup : public OSConfigurationNetworkAdapters {
 public:
  // Runs the real backup and then edit on the xml, so the edit overrides what the base wrote.
  EditedBackup(ComponentRepository& repository, std::function<void(ComponentXml&)> edit)
      : OSConfigurationNetworkAdapters(repository), edit_(std::move(edit)) {}
  void Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) override {
    OSConfigurationNetworkAdapters::Backup(registry, files, xml);
    edit_(xml);
  }

 private:
  std::function<void(ComponentXml&)> edit_;
};

class NetworkAdaptersTest : public ::testing::Test {
 protected:
  // NDIS looks for the registry's software adapters once, at boot; the adapters a test adds to the
  // registry later are not started (each test names the adapters NDIS lists in panel.xml).
  NetworkAdaptersTest() : panel_(OneAdapter()) {
    std::vector<std::wstring> booted;
    OrvaUtils::GetAdapterNames(booted);
    // DM9CE1's keys, so a backup of the default panel finds its TcpIp key.
    AdapterKeys(L"DM9CE1");
  }

  // Changes only the adapters NDIS lists; the registry stays as it is.
  void SetAdapters(std::vector<ce::AdapterConfig> adapters) {
    ce::PanelConfig config = *panel_.panel().Config();
    config.adapters = std::move(adapters);
    panel_.panel().UpdateConfig(config);
  }

  // Returns the component so a test can read the adapters the backup chose.
  std::unique_ptr<OSConfigurationNetworkAdapters> Backup(
      std::function<void(ComponentXml&)> edit = [](ComponentXml&) {}) {
    ce::DeleteFileW(kVrp);
    auto component = std::make_unique<EditedBackup>(repo_, std::move(edit));
    BackupRun run(kVrp, false);
    run.Run(*component);
    run.Close();
    return component;
  }
  // Records the given component version in the index, as if a component of that version had made
  // the archive.
  void BackupAs(std::uint32_t version) {
    Backup([version](ComponentXml& xml) { xml.SetComponentVersion(version); });
  }

  // A fresh component for each restore; Force is set as the string "1" only when asked for.
  std::unique_ptr<OSConfigurationNetworkAdapters> Restore(bool force = false) {
    auto component = std::make_unique<OSConfigurationNetworkAdapters>(repo_);
    if (force) component->SetParameter(L"Force", L"1");
    RestoreRun run(kVrp);
    run.Load(*component);
    run.Restore(*component);
    run.Close();
    return component;
  }

  // What a panel has gained since its backup: the bridge holding DM9CE2 and the virtual adapter, the
  // VPN filter on DM9CE1 (whose protocols moved to "ETH\DM9CE1"), and a mapping. The TCP/IP adapter
  // count, and so the guessed hardware family, stays the same.
  void GainBridgeFilterAndMapping() {
    // NDIS now also lists the bridge, its member, the virtual adapter TXA1 and the filter adapter
    // ETH\DM9CE1, which takes over DM9CE1's TCP/IP binding.
    SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"DM9CE2", {}), Adapter(L"MBRIDGE1", {L"NDISUIO"}),
                 Adapter(L"TXA1", {L"MBRIDGE"}), Adapter(L"ETH\\DM9CE1", {L"TCPIP"})});
    SetMulti(kLm, L"Comm\\MBRIDGE1\\Parms\\TcpIp", L"AdditionalIpAddress", {L"10.1.1.1"});
    SetMulti(kLm, L"Comm\\MBRIDGE1\\Parms\\TcpIp", L"AdditionalSubnetmask", {L"255.0.0.0"});
    // The bridge's members, which a restore from version 2 on empties.
    SetMulti(kLm, L"Comm\\MBridge", L"Bind", {L"DM9CE2", L"TXA1"});
    SetMulti(kLm, L"Comm\\DM9CE2\\Parms", L"ProtocolsToBindTo", {L"MBRIDGE"});
    SetMulti(kLm, L"Comm\\TXA1\\Parms", L"ProtocolsToBindTo", {L"MBRIDGE", L"NDISUIO"});
    // The driver key and the instance key both get the values NDIS loads them by, which the
    // restore removes.
    for (const wchar_t* key : {L"Comm\\TXA", L"Comm\\TXA1"}) {
      SetSz(kLm, key, L"DisplayName", L"TXA");
      SetSz(kLm, key, L"Group", L"NDIS");
      SetSz(kLm, key, L"ImagePath", L"TessarynEthernetAdapter.dll");
    }
    // Route naming TXA1 marks the virtual adapter as installed.
    SetMulti(kLm, L"Comm\\TXA\\Linkage", L"Route", {L"TXA1"});
    // The VPN filter's key, with its built-in driver below; a version 4 restore removes these when
    // the archive has no filter.
    SetSz(kLm, L"Comm\\TESSARYNVPN", L"ImagePath", L"otfd.dll");
    SetSz(kLm, L"Drivers\\BuiltIn\\OTFD", L"DLL", L"otfd.dll");
    SetDw(kLm, L"Drivers\\BuiltIn\\OTFD", L"Index", 0);
    SetSz(kLm, L"Drivers\\BuiltIn\\OTFD", L"Prefix", L"TFD");
    SetDw(kLm, L"Drivers\\BuiltIn\\OTFD", L"Order", 9);
    // Binds DM9CE1 to the filter.
    SetMulti(kLm, L"Comm\\DM9CE1\\Parms", L"UpperBind", {L"TESSARYNVPN"});
    SetSz(kLm, L"Comm\\ETH\\DM9CE1\\Parms", L"UnderlyingAdapterName", L"DM9CE1");
    // The mapping lives under the current user, apart from the adapters.
    SetSz(kCu, L"Comm\\AdapterNameMappings", L"ETH\\DM9CE1", L"DM9CE1");
  }

  // Back to the panel of the backup.
  void DropGains() {
    // Removes Comm\ETH whole, including any filter adapter a test added below it.
    for (const wchar_t* key : {L"Comm\\MBRIDGE1", L"Comm\\MBridge", L"Comm\\DM9CE2", L"Comm\\TXA", L"Comm\\TXA1",
                               L"Comm\\TESSARYNVPN", L"Comm\\ETH", L"Drivers\\BuiltIn\\OTFD"})
      DropKey(kLm, key);
    DropKey(kCu, L"Comm\\AdapterNameMappings");
    DropValue(kLm, L"Comm\\DM9CE1\\Parms", L"UpperBind");
    SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac)});
  }

  ce::testing::TempPanel panel_;
  RecordingRepository repo_;
};

// ---- codec ---------------------------------------------------------------------------------------

TEST(TxaMacCodecTest, RoundTripAndRefusals) {
  ce::testing::TempPanel panel;
  // Besides a typical address, the all-zero and all-0xFF addresses are checked.
  for (const OrvaUtils::MacAddress mac : {OrvaUtils::MacAddress{0x02, 0x5B, 0x3E, 0x07, 0xFE, 0x01},
                                          OrvaUtils::MacAddress{0, 0, 0, 0, 0, 0},
                                          OrvaUtils::MacAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    TxaMacCodec::Bytes data{};
    EXPECT_TRUE(TxaMacCodec::Encode(mac, data));
    // The encoded bytes must not contain the six address bytes as one run.
    EXPECT_EQ(std::search(data.begin(), data.end(), mac.begin(), mac.end()), data.end()) << "not in the clear";
    OrvaUtils::MacAddress decoded{};
    ASSERT_TRUE(TxaMacCodec::Decode(data.data(), data.size(), decoded));
    EXPECT_EQ(decoded, mac);
  }

  TxaMacCodec::Bytes good{};
  TxaMacCodec::Encode({0x02, 0x5B, 0x3E, 0x01, 0x02, 0x03}, good);
  std::vector<std::uint8_t> longer(good.begin(), good.end());
  longer.push_back(0);
  std::vector<std::uint8_t> macChanged(good.begin(), good.end()), digestChanged = macChanged;
  // One bit flipped at byte 12 and one at byte 31; either change must make Decode refuse.
  macChanged[12] ^= 0x01;
  digestChanged[31] ^= 0x80;
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } refused[] = {{"31 bytes", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
                 {"33 bytes", longer},
                 {"address changed", macChanged},
                 {"digest changed", digestChanged},
                 {"zeros", std::vector<std::uint8_t>(32, 0)}};
  // Lengths other than 32 and all-zero data are refused as well.
  for (const auto& c : refused) {
    OrvaUtils::MacAddress mac{9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(TxaMacCodec::Decode(c.bytes.data(), c.bytes.size(), mac)) << c.what;
    // A refused Decode leaves the output untouched.
    EXPECT_EQ(mac, (OrvaUtils::MacAddress{9, 9, 9, 9, 9, 9})) << c.what << ": left as it was";
  }
}

// GenerateTxaMac is seeded from the tick count, so two calls at one tick agree. The first three
// bytes are fixed, the fourth is at most 7, and the last two stay within 1 to 254.
TEST(TxaMacCodecTest, GeneratedAddressesFollowTheTickCount) {
  ce::testing::TempPanel panel;
  ce::VirtualClock& clock = panel.UseVirtualClock();
  std::set<OrvaUtils::MacAddress> seen;
  for (int i = 0; i < 50; ++i) {
    OrvaUtils::MacAddress mac{}, again{};
    GenerateTxaMac(mac);
    GenerateTxaMac(again);
    EXPECT_EQ(mac, again) << "seeded with the same tick count";
    EXPECT_EQ(mac[0], 0x02);
    EXPECT_EQ(mac[1], 0x5B);
    EXPECT_EQ(mac[2], 0x3E);
    EXPECT_LE(mac[3], 7);
    for (int b : {4, 5}) {
      EXPECT_GE(mac[b], 1);
      EXPECT_LE(mac[b], 254);
    }
    seen.insert(mac);
    clock.Advance(17);
  }
  // Fifty ticks, 17 ms apart, give more than 40 distinct addresses.
  EXPECT_GT(seen.size(), 40u);
}

// ---- backup --------------------------------------------------------------------------------------

// NDIS lists adapters with their bindings; only those bound to TCP/IP, the bridge or the VPN filter
// (exact names) are saved, then the filter's virtual adapters the registry describes, each once.
TEST_F(NetworkAdaptersTest, BackupChoosesAdaptersByBinding) {
  // Binding names match exactly: LOWER1's lower-case "tcpip" is not saved, nor are IRDA1 (NDISUIO
  // only) or ALL1 (no bindings); VPNLOW1 is saved for its filter binding.
  SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"DM9CE2", {L"MBRIDGE"}),
               Adapter(L"IRDA1", {L"NDISUIO"}), Adapter(L"VPNLOW1", {L"NDISUIO", L"TESSARYNVPN"}),
               Adapter(L"LOWER1", {L"tcpip"}), Adapter(L"ALL1", {}), Adapter(L"ETH\\DM9CE1", {L"TCPIP"})});
  // ETH\PCI\DM9CE3 is not listed by NDIS, but the backup finds it in the registry as a filter
  // adapter.
  for (const wchar_t* adapter : {L"DM9CE2", L"IRDA1", L"VPNLOW1", L"LOWER1", L"ALL1", L"ETH\\DM9CE1",
                                 L"ETH\\PCI\\DM9CE3"})
    AdapterKeys(adapter);
  SetSz(kLm, L"Comm\\ETH\\PCI\\DM9CE3\\Parms\\TcpIp\\Sub", L"X", L"y");  // below "Parms": not part of the name

  auto component = Backup();
  // The adapters NDIS listed come first, in its order, then those found in the registry;
  // ETH\DM9CE1, found both ways, appears once.
  const std::vector<std::wstring> expected = {L"DM9CE1", L"DM9CE2", L"VPNLOW1", L"ETH\\DM9CE1", L"ETH\\PCI\\DM9CE3"};
  EXPECT_EQ(component->Adapters(), expected);
  EXPECT_EQ(StoredList("NetworkAdapters", "NetworkAdapter"),
            (std::vector<std::string>{"DM9CE1", "DM9CE2", "VPNLOW1", "ETH\\DM9CE1", "ETH\\PCI\\DM9CE3"}));
  EXPECT_EQ(StoredList("Drivers", "Driver"), std::vector<std::string>{});
  const std::string index = IndexXml(kVrp);
  // A backup writes version 4 and no minimum version.
  EXPECT_NE(index.find("ComponentVersion=\"4\""), std::string::npos) << index;
  EXPECT_EQ(index.find("MinimumComponentVersion"), std::string::npos) << index;
  auto tree = StoredTree(kVrp, kName);
  ASSERT_TRUE(tree);
  // Comm\ETH is stored as one subkey of Comm.
  EXPECT_EQ(Set(TreeNames(*tree, kLm, L"Comm")), (Names{L"DM9CE1\\", L"DM9CE2\\", L"VPNLOW1\\", L"ETH\\"}));
  // The Sub subkey below TcpIp is not stored; only the values of TcpIp are.
  EXPECT_EQ(Set(TreeNames(*tree, kLm, L"Comm\\ETH\\PCI\\DM9CE3\\Parms\\TcpIp")), (Names{L"IpAddress"}));
}

TEST_F(NetworkAdaptersTest, BackupFailsOnAnAdapterWithoutItsKeys) {
  SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"BARE1", {L"TCPIP"})});
  SetDw(kLm, L"Comm\\BARE1\\Parms", L"BusType", 0);
  // The error names the missing subkey; the Parms key alone is not enough.
  EXPECT_EQ(ErrorOf([&] { Backup(); }), L"Cannot open subkey 'Comm\\BARE1\\Parms\\TcpIp'");
}

// The lease and instance values are left out whatever their case; the tables apply to their own key.
TEST_F(NetworkAdaptersTest, BackupLeavesOutLeaseValuesInAnyCase) {
  const std::wstring own = L"Comm\\DM9CE1", parms = own + L"\\Parms", tcpip = parms + L"\\TcpIp";
  SetSz(kLm, own + L"\\Extra", L"Sub", L"a sub-key of the adapter's own key");
  // Names match without regard to case but in full. DhcpIPAddressX and LeaseObtainedTime are kept,
  // and each table covers its own key, so Domain is dropped under TcpIp but kept under Parms,
  // while NetCfgInstanceId is the reverse.
  const struct {
    const std::wstring* key;
    const wchar_t* value;
    bool saved;
  } cases[] = {
      {&own, L"DisplayName", true},          {&parms, L"netcfginstanceid", false},
      {&parms, L"NETLUIDINDEX", false},      {&parms, L"Domain", true},
      {&tcpip, L"dhcpipaddress", false},     {&tcpip, L"DHCPSERVER", false},
      {&tcpip, L"LeaseObtainedLow", false},  {&tcpip, L"leaseterminatestime", false},
      {&tcpip, L"t1", false},                {&tcpip, L"T2", false},
      {&tcpip, L"Domain", false},            {&tcpip, L"DhcpWins", false},
      {&tcpip, L"IpAddress", true},          {&tcpip, L"LeaseObtainedTime", true},
      {&tcpip, L"NetCfgInstanceId", true},   {&tcpip, L"DhcpIPAddressX", true},
  };
  for (const auto& c : cases) SetSz(kLm, *c.key, c.value, L"v");
  Backup();
  auto tree = StoredTree(kVrp, kName);
  ASSERT_TRUE(tree);
  for (const auto& c : cases) {
    const Names stored = Set(TreeNames(*tree, kLm, *c.key));
    EXPECT_EQ(stored.count(c.value), c.saved ? 1u : 0u) << *c.key << L" " << c.value;
  }
  // The adapter's own key keeps its values and Parms only; the Extra subkey is not stored.
  EXPECT_EQ(Set(TreeNames(*tree, kLm, own)), (Names{L"DisplayName", L"Parms\\"}));
}

// An adapter "<driver><digit>" names its miniport driver when "Comm\<driver>\Linkage" lists it
// first in "Route" (without regard to case); the driver's whole key is saved.
TEST_F(NetworkAdaptersTest, BackupFindsMiniportDrivers) {
  // Only DM9CE1 qualifies: "dm9ce1" is first in its Route without regard to case. NE2K2 is second,
  // USB's Route is a single string, EMPTY's list is empty, NOROUTE has none, and PCMCIAX does not
  // end in a digit.
  const struct {
    const wchar_t* adapter;
    const wchar_t* driver;  // the key "Linkage" is under
    std::function<void(const std::wstring&)> route;
    bool found;
  } cases[] = {
      {L"DM9CE1", L"DM9CE", [](const std::wstring& k) { SetMulti(kLm, k, L"Route", {L"dm9ce1", L"DM9CE2"}); }, true},
      {L"NE2K2", L"NE2K", [](const std::wstring& k) { SetMulti(kLm, k, L"Route", {L"NE2K1", L"NE2K2"}); }, false},
      {L"USB1", L"USB", [](const std::wstring& k) { SetSz(kLm, k, L"Route", L"USB1"); }, false},
      {L"EMPTY1", L"EMPTY", [](const std::wstring& k) { SetMulti(kLm, k, L"Route", {}); }, false},
      {L"NOROUTE1", L"NOROUTE", [](const std::wstring& k) { SetDw(kLm, k, L"Other", 1); }, false},
      {L"PCMCIAX", L"PCMCIA", [](const std::wstring& k) { SetMulti(kLm, k, L"Route", {L"PCMCIAX"}); }, false},
  };
  std::vector<ce::AdapterConfig> adapters;
  for (const auto& c : cases) {
    // Only DM9CE1 gets the panel's address, as in every other panel of these tests.
    const bool first = c.adapter == std::wstring(L"DM9CE1");
    adapters.push_back(Adapter(c.adapter, {L"TCPIP"}, first ? kPanelMac : std::vector<std::uint8_t>{}));
    AdapterKeys(c.adapter);
    SetSz(kLm, std::wstring(L"Comm\\") + c.driver, L"ImagePath", L"driver.dll");
    c.route(std::wstring(L"Comm\\") + c.driver + L"\\Linkage");
  }
  SetAdapters(adapters);
  Backup();
  auto tree = StoredTree(kVrp, kName);
  ASSERT_TRUE(tree);
  const Names comm = Set(TreeNames(*tree, kLm, L"Comm"));
  for (const auto& c : cases)
    EXPECT_EQ(comm.count(std::wstring(c.driver) + L"\\"), c.found ? 1u : 0u) << c.adapter;
  // The driver's whole key is stored, its Linkage subkey included.
  EXPECT_EQ(Set(TreeNames(*tree, kLm, L"Comm\\DM9CE")), (Names{L"ImagePath", L"Linkage\\"}));
}

// The VPN filter's keys, the modem string "4" only and the mappings; "OTFD" is named as a driver
// only when the filter's "Comm\TESSARYNVPN" is there.
TEST_F(NetworkAdaptersTest, BackupOfTheFilterModemAndMappings) {
  SetSz(kLm, L"Drivers\\BuiltIn\\OTFD", L"DLL", L"otfd.dll");
  // Of the modem's Init values only "4" is stored.
  SetSz(kLm, L"Drivers\\Unimodem\\Init", L"1", L"AT");
  SetSz(kLm, L"Drivers\\Unimodem\\Init", L"4", L"ATS0=0");
  SetSz(kCu, L"Comm\\AdapterNameMappings", L"ETH\\DM9CE1", L"DM9CE1");
  for (bool filter : {false, true}) {
    // On the second pass the filter key exists; the first pass shows the OTFD key is stored even
    // without it.
    if (filter) SetMulti(kLm, L"Comm\\TESSARYNVPN\\Linkage", L"Route", {L"X"});
    Backup();
    auto tree = StoredTree(kVrp, kName);
    ASSERT_TRUE(tree);
    EXPECT_EQ(StoredList("Drivers", "Driver"), filter ? std::vector<std::string>{"OTFD"} : std::vector<std::string>{});
    EXPECT_EQ(Set(TreeNames(*tree, kLm, L"Comm")).count(L"TESSARYNVPN\\"), filter ? 1u : 0u);
    EXPECT_EQ(Set(TreeNames(*tree, kLm, L"Drivers\\BuiltIn\\OTFD")), (Names{L"DLL"}));
    EXPECT_EQ(Set(TreeNames(*tree, kLm, L"Drivers\\Unimodem\\Init")), (Names{L"4"}));
    EXPECT_EQ(Set(TreeNames(*tree, kCu, L"Comm\\AdapterNameMappings")), (Names{L"ETH\\DM9CE1"}));
  }
}

// ---- restore -------------------------------------------------------------------------------------

// Version 1 restores only the tree; 2 adds the bridge and virtual-adapter clean-up; 3 the mappings
// deletion; 4 the VPN filter handling.
TEST_F(NetworkAdaptersTest, RestoreCleansUpByTheStoredVersion) {
  // Each stored version is restored over the same changes, which are undone at the end of the
  // pass.
  for (std::uint32_t version : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(version);
    // This mapping exists at backup, so it is in the stored tree and comes back at every version.
    SetSz(kCu, L"Comm\\AdapterNameMappings", L"Stored", L"kept by the backup");
    BackupAs(version);
    GainBridgeFilterAndMapping();
    // A changed address shows that every version writes the stored tree back.
    SetMulti(kLm, L"Comm\\DM9CE1\\Parms\\TcpIp", L"IpAddress", {L"10.9.9.9"});
    repo_ = RecordingRepository{};

    Restore();
    EXPECT_EQ(GetMulti(L"Comm\\DM9CE1\\Parms\\TcpIp", L"IpAddress"), (std::vector<std::wstring>{L"192.168.1.50"}));
    EXPECT_TRUE(repo_.reboot);
    EXPECT_EQ(GetSz(kCu, L"Comm\\AdapterNameMappings", L"Stored"), L"kept by the backup");
    // The mapping gained after the backup is removed from version 3 on.
    EXPECT_EQ(Has(kCu, L"Comm\\AdapterNameMappings", L"ETH\\DM9CE1"), version < 3) << "mappings";
    EXPECT_EQ(reg::KeyExists(kLm, L"Comm\\TESSARYNVPN"), version < 4) << "filter";
    EXPECT_EQ(Has(kLm, L"Comm\\DM9CE1\\Parms", L"UpperBind"), version < 4) << "filter binding";
    // From version 4 on, with no filter in the archive, the whole Comm\ETH key is reported to the
    // repository.
    EXPECT_EQ(repo_.keys, version < 4 ? Names{} : Names{L"HKEY_LOCAL_MACHINE\\Comm\\ETH"});
    // From version 2 on, Bind stays as an empty list.
    EXPECT_EQ(GetMulti(L"Comm\\MBridge", L"Bind")->size(), version < 2 ? 2u : 0u) << "bridge";
    EXPECT_EQ(Has(kLm, L"Comm\\TXA1", L"ImagePath"), version < 2) << "virtual adapter";

    DropGains();
  }
}

// The bridge and virtual-adapter clean-up in detail: the bridge keeps its key with empty lists, its
// members lose their bridge binding, the virtual adapter loses what NDIS loads it by and so keeps
// its MAC as it is.
TEST_F(NetworkAdaptersTest, RestoreDissolvesABridgeAndUnregistersTheVirtualAdapterNotStored) {
  Backup();
  GainBridgeFilterAndMapping();
  // The virtual adapter's stored address data, which this clean-up leaves as it is.
  SetBin(kLm, L"Comm\\TXA1\\Parms", L"Data", std::vector<std::uint8_t>(32, 0x55));
  Restore();
  EXPECT_EQ(GetMulti(L"Comm\\MBRIDGE1\\Parms\\TcpIp", L"AdditionalIpAddress"), std::vector<std::wstring>{});
  EXPECT_EQ(GetMulti(L"Comm\\MBRIDGE1\\Parms\\TcpIp", L"AdditionalSubnetmask"), std::vector<std::wstring>{});
  EXPECT_EQ(GetMulti(L"Comm\\MBridge", L"Bind"), std::vector<std::wstring>{});
  EXPECT_FALSE(Has(kLm, L"Comm\\DM9CE2\\Parms", L"ProtocolsToBindTo"));
  EXPECT_FALSE(Has(kLm, L"Comm\\TXA1\\Parms", L"ProtocolsToBindTo"));
  for (const wchar_t* key : {L"Comm\\TXA", L"Comm\\TXA1"}) {
    EXPECT_TRUE(reg::KeyExists(kLm, key));
    for (const wchar_t* value : {L"DisplayName", L"Group", L"ImagePath"}) EXPECT_FALSE(Has(kLm, key, value)) << key;
  }
  // The Linkage key stays; only its Route value is removed.
  EXPECT_TRUE(reg::KeyExists(kLm, L"Comm\\TXA\\Linkage"));
  EXPECT_FALSE(Has(kLm, L"Comm\\TXA\\Linkage", L"Route"));
  EXPECT_EQ(GetBin(L"Comm\\TXA1\\Parms", L"Data"), std::vector<std::uint8_t>(32, 0x55));
}

// A repository with the filter keeps it and reports the filter adapters it does not know; one
// without removes the filter and reports "Comm\ETH" whole.
TEST_F(NetworkAdaptersTest, RestoreWithAndWithoutTheStoredFilter) {
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "OTFD stored" : "no OTFD");
    if (stored) {
      // In the first pass the backup holds the filter and ETH\DM9CE1; the second pass backs up the
      // panel DropGains left behind.
      GainBridgeFilterAndMapping();
      SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"ETH\\DM9CE1", {L"TCPIP"})});
      AdapterKeys(L"ETH\\DM9CE1");
    }
    EXPECT_EQ(ErrorOf([&] { Backup(); }), L"no error");
    GainBridgeFilterAndMapping();
    // Also attached now: DM9CE2 (its upper bindings keep NDISUIO), and a filter adapter without a key.
    SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"ETH\\DM9CE1", {L"TCPIP"}),
                 Adapter(L"ETH\\DM9CE2", {}), Adapter(L"ETH\\LOST1", {}), Adapter(L"ETH\\NEW1", {})});
    // The restore removes the filter entry from DM9CE2's binding and keeps NDISUIO.
    SetMulti(kLm, L"Comm\\DM9CE2\\Parms", L"UpperBind", {L"NDISUIO", L"TESSARYNVPN"});
    SetSz(kLm, L"Comm\\ETH\\DM9CE2\\Parms", L"UnderlyingAdapterName", L"DM9CE2");
    SetSz(kLm, L"Comm\\ETH\\NEW1\\Parms", L"UnderlyingAdapterName", L"NEW1");
    repo_ = RecordingRepository{};

    EXPECT_EQ(ErrorOf([&] { Restore(); }), L"no error");
    EXPECT_EQ(reg::KeyExists(kLm, L"Comm\\TESSARYNVPN"), stored);
    for (const wchar_t* value : {L"DLL", L"Index", L"Prefix"})
      EXPECT_EQ(Has(kLm, L"Drivers\\BuiltIn\\OTFD", value), stored) << value;
    // Order is neither removed nor restored; only DLL, Index and Prefix follow the filter.
    EXPECT_EQ(GetDw(kLm, L"Drivers\\BuiltIn\\OTFD", L"Order"), 9u);
    // The stored tree puts the binding of a stored filter back.
    EXPECT_EQ(GetMulti(L"Comm\\DM9CE1\\Parms", L"UpperBind"),
              stored ? std::optional(std::vector<std::wstring>{L"TESSARYNVPN"}) : std::nullopt);
    EXPECT_EQ(GetMulti(L"Comm\\DM9CE2\\Parms", L"UpperBind"), std::vector<std::wstring>{L"NDISUIO"});
    // With the filter stored, only the filter adapters that have a key but are not in the archive
    // are reported; ETH\LOST1 has no key and ETH\DM9CE1 is stored.
    const Names reported = stored ? Names{L"HKEY_LOCAL_MACHINE\\Comm\\ETH\\DM9CE2",
                                          L"HKEY_LOCAL_MACHINE\\Comm\\ETH\\NEW1"}
                                  : Names{L"HKEY_LOCAL_MACHINE\\Comm\\ETH"};
    EXPECT_EQ(repo_.keys, reported);

    DropGains();
  }
}

// Force skips the platform and family checks, not the minimum version; Describe tells the verdict.
// A refused restore changes nothing.
TEST_F(NetworkAdaptersTest, ChecksAndForce) {
  // Verdict 0 means compatible, 4 another platform and 3 another family; a minimum of 5 is above
  // the component's version 4, so even a forced restore is refused.
  const struct {
    const char* what;
    int storedKind;
    bool secondTcpIpAdapter;  // another guessed hardware family
    std::uint32_t minimum;
    bool force;
    std::int32_t verdict;
    const wchar_t* error;
  } cases[] = {
      {"same panel", 2, false, 0, false, 0, L"no error"},
      {"other platform", 1, false, 0, false, 4, L"Cannot restore on a different platform"},
      {"other family", 2, true, 0, false, 3, L"Cannot restore on a different system family"},
      {"other platform, forced", 1, false, 0, true, 4, L"no error"},
      {"other family, forced", 2, true, 0, true, 3, L"no error"},
      {"newer format, forced", 2, false, 5, true, 0, L"outdated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac)});
    DropKey(kCu, L"Comm\\AdapterNameMappings");
    {
      // The PlatformKind exists only while the backup runs, so only the stored kind differs from
      // the panel's kind, 2.
      PlatformKind kind(c.storedKind);
      Backup([&](ComponentXml& xml) {
        if (c.minimum) xml.SetMinimumComponentVersion(c.minimum);
      });
    }
    // A second TCP/IP adapter added after the backup changes the guessed family.
    if (c.secondTcpIpAdapter) {
      SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"DM9CE2", {L"TCPIP"})});
      AdapterKeys(L"DM9CE2");
    }
    // Added after the backup: a successful restore deletes it, and a refused one leaves it.
    SetSz(kCu, L"Comm\\AdapterNameMappings", L"Live", L"x");
    repo_ = RecordingRepository{};
    std::wstring error = L"no error";
    try {
      Restore(c.force);
    } catch (const RuntimeOutdatedException&) {
      error = L"outdated";
    } catch (const OrvaUtils::Exception& e) {
      error = e.GetMessage();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Has(kCu, L"Comm\\AdapterNameMappings", L"Live"), std::wstring(c.error) != L"no error");
    // A reboot is requested only by a restore that succeeds.
    EXPECT_EQ(repo_.reboot, std::wstring(c.error) == L"no error");
    // Where there is no minimum, Load succeeds, and the verdict is checked too; Force does not
    // change it.
    if (c.minimum == 0) {
      OSConfigurationNetworkAdapters described(repo_);
      RestoreRun run(kVrp);
      run.Load(described);
      EXPECT_EQ(described.CheckCompatibility(), c.verdict);
      EXPECT_EQ(described.GetDisplayName(), L"Network configuration");
    }
    // Removes the second adapter's keys so the next case starts from the single-adapter panel.
    DropKey(kLm, L"Comm\\DM9CE2");
  }
}

TEST_F(NetworkAdaptersTest, StoredElementWithoutNameIsRefusedBeforeAnyChange) {
  // Makes the backup store OTFD, so the Drivers list has an element to edit.
  SetSz(kLm, L"Comm\\TESSARYNVPN", L"ImagePath", L"otfd.dll");
  for (const char* element : {"NetworkAdapters", "Drivers"}) {
    SCOPED_TRACE(element);
    Backup([element](ComponentXml& xml) {
      // Removes Name from the first item of the list.
      xml.GetElement()->FirstChildElement(element)->FirstChildElement()->DeleteAttribute("Name");
    });
    SetSz(kCu, L"Comm\\AdapterNameMappings", L"Live", L"x");
    EXPECT_EQ(ErrorOf([&] { Restore(); }), L"'Name' attribute is required");
    // The same archive is restored twice, once for the message and once for the exception type.
    EXPECT_THROW(Restore(), OSConfigurationNetworkAdaptersException);
    EXPECT_TRUE(Has(kCu, L"Comm\\AdapterNameMappings", L"Live"));
  }
}

// A registry failure after the stored tree is written ends the restore with an exception through the
// manager: steps done stay done, and nothing reads as a success.
TEST_F(NetworkAdaptersTest, RegistryFailureAfterTheTreeIsWrittenFailsTheRestore) {
  Backup();
  SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"MBRIDGE1", {})});
  // Bind written as a single string, not a list, so the bridge clean-up after the tree fails.
  SetSz(kLm, L"Comm\\MBridge", L"Bind", L"DM9CE2");  // not a list
  SetMulti(kLm, L"Comm\\DM9CE1\\Parms\\TcpIp", L"IpAddress", {L"10.9.9.9"});
  // Lets the manager build the components the archive names.
  RegisterSystemComponents();
  RestoreManager manager(kVrp);
  manager.AddComponentsToRestore(manager.GetComponents());
  EXPECT_THROW(manager.Restore(), OrvaUtils::Registry::RegistryException);
  // The tree written before the failure stays written.
  EXPECT_EQ(GetMulti(L"Comm\\DM9CE1\\Parms\\TcpIp", L"IpAddress"), (std::vector<std::wstring>{L"192.168.1.50"}));
}

// ---- the virtual adapter's MAC ---------------------------------------------------------------------

std::vector<std::uint8_t> Identity(std::uint8_t fourth) {
  // The encoded record for an address with the generator's fixed first three bytes and the given
  // fourth.
  TxaMacCodec::Bytes data{};
  TxaMacCodec::Encode({0x02, 0x5B, 0x3E, fourth, 0x10, 0x20}, data);
  return std::vector<std::uint8_t>(data.begin(), data.end());
}

TEST_F(NetworkAdaptersTest, VirtualAdapterKeepsOrRenewsItsMac) {
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"TXA1", {L"MBRIDGE"})});
  AdapterKeys(L"TXA1");
  // Thirty-two bytes that Decode refuses, and a correct record shortened to 31 bytes.
  std::vector<std::uint8_t> foreign(32, 0x42), shorter = Identity(3);
  shorter.pop_back();
  // The MAC is kept when it decodes with a fourth byte of 0 to 7, and when no Data can be read. It
  // is renewed on a decode failure, a fourth byte above 7, or another panel's address; nothing
  // happens when TXA is not installed.
  const struct {
    const char* what;
    std::optional<std::vector<std::uint8_t>> data;
    bool samePanel;
    bool installed;
    bool renewed;
  } cases[] = {
      {"ours, fourth byte 0-7", Identity(7), true, true, false},
      {"fourth byte 8", Identity(8), true, true, true},
      {"fourth byte 0xF0", Identity(0xF0), true, true, true},
      {"no identity of ours", foreign, true, true, true},
      {"31 bytes", shorter, true, true, true},
      {"cannot be read", std::nullopt, true, true, false},
      {"another panel", Identity(0), false, true, true},
      {"not installed", Identity(8), true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, kPanelMac), Adapter(L"TXA1", {L"MBRIDGE"})});
    // Each case starts without Data and then writes only its own.
    DropValue(kLm, L"Comm\\TXA1\\Parms", L"Data");
    if (c.data) SetBin(kLm, L"Comm\\TXA1\\Parms", L"Data", *c.data);
    if (c.installed) SetMulti(kLm, L"Comm\\TXA\\Linkage", L"Route", {L"TXA1"});
    else DropKey(kLm, L"Comm\\TXA");
    Backup();
    if (!c.samePanel)
      SetAdapters({Adapter(L"DM9CE1", {L"TCPIP"}, {0x00, 0x30, 0xd8, 0x0a, 0x0b, 0x0c}),
                   Adapter(L"TXA1", {L"MBRIDGE"})});
    // The clock moves on, so the renewed address follows the tick count at restore time.
    clock.Advance(1000);

    Restore();
    OrvaUtils::MacAddress expected{};
    GenerateTxaMac(expected);  // the same tick count seeds the same address
    const auto data = GetBin(L"Comm\\TXA1\\Parms", L"Data");
    if (!c.renewed) {
      // An unchanged value is compared with the case's data, absence included.
      EXPECT_EQ(data, c.data);
      continue;
    }
    ASSERT_TRUE(data);
    OrvaUtils::MacAddress mac{};
    ASSERT_TRUE(TxaMacCodec::Decode(data->data(), data->size(), mac));
    EXPECT_EQ(mac, expected);
  }
}

}  // namespace
