// Adapter queries over the panel's "NDS0:", "UIO1:" and IP helper.
#include "OrvaUtils/NetworkAdapters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"
#include "ce_testing.h"

namespace {

using OrvaUtils::AdapterInfo;
using OrvaUtils::MacAddress;
using ce::testing::TempPanel;

// Builds one simulated adapter and reuses its name as the description.
ce::AdapterConfig Adapter(const wchar_t* name, std::vector<ce::BYTE> mac, std::vector<std::wstring> bindings) {
  ce::AdapterConfig a;
  a.name = name;
  a.description = name;
  a.mac = std::move(mac);
  a.bindings = std::move(bindings);
  return a;
}

// DM9CE1 static with two addresses, ETH2 on DHCP with an automatic address, a bridge that TCP/IP
// is not bound to, and an adapter without a permanent address.
ce::PanelConfig NetworkConfig() {
  auto config = ce::PanelConfig::Default();
  config.adapters = {Adapter(L"DM9CE1", {0x00, 0x30, 0xD8, 0x01, 0x02, 0x03}, {L"TCPIP", L"NDISUIO"}),
                     Adapter(L"ETH2", {0x02, 0x5B, 0x3E, 0x04, 0x05, 0x06}, {L"TCPIP"}),
                     Adapter(L"MBRIDGE1", {0x00, 0x30, 0xD8, 0x09, 0x09, 0x09}, {L"MBRIDGE"}),
                     Adapter(L"NOMAC1", {}, {L"NDISUIO"})};
  return config;
}

void SetValue(const std::wstring& key, const wchar_t* name, ce::DWORD type, const std::string& data) {
  ce::HKEY k = nullptr;
  // Creates the key under HKLM if needed and writes the raw bytes. A failed ASSERT inside this
  // void helper only leaves the helper; the test goes on.
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr), 0);
  ASSERT_EQ(ce::RegSetValueExW(k, name, 0, type, reinterpret_cast<const ce::BYTE*>(data.data()),
                               static_cast<ce::DWORD>(data.size())),
            0);
  ce::RegCloseKey(k);
}
void SetSz(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  // REG_SZ data carries its own terminating NUL; the one-entry REG_MULTI_SZ below ends in two.
  SetValue(key, name, ce::REG_SZ, OrvaUtils::ToUtf16Le(text + L'\0'));
}
void SetMulti(const std::wstring& key, const wchar_t* name, const std::wstring& first) {
  SetValue(key, name, ce::REG_MULTI_SZ, OrvaUtils::ToUtf16Le(first + L'\0' + L'\0'));
}
void SetDword(const std::wstring& key, const wchar_t* name, ce::DWORD value) {
  std::string data(4, '\0');
  // Copies the value's native bytes, which the REG_DWORD type expects in little-endian order.
  std::memcpy(data.data(), &value, 4);
  SetValue(key, name, ce::REG_DWORD, data);
}

class NetworkAdapters : public ::testing::Test {
 protected:
  NetworkAdapters() : panel_(NetworkConfig()) {}
  void SetUp() override {
    const std::wstring dm9 = L"Comm\\DM9CE1\\Parms\\TcpIp";
    SetDword(dm9, L"EnableDHCP", 0);
    SetMulti(dm9, L"IpAddress", L"192.168.1.10");
    SetSz(dm9, L"Subnetmask", L"255.255.255.0");
    SetMulti(dm9, L"AdditionalIpAddress", L"10.0.0.5");
    SetMulti(dm9, L"AdditionalSubnetmask", L"255.0.0.0");
    const std::wstring eth2 = L"Comm\\ETH2\\Parms\\TcpIp";
    SetDword(eth2, L"EnableDHCP", 1);
    SetSz(eth2, L"DhcpIPAddress", L"169.254.10.1");
    SetSz(eth2, L"DhcpSubnetMask", L"255.255.0.0");
  }
  // Clears faults even after a failing test, so an injection cannot leak into the next test.
  void TearDown() override { ce::ClearInjectedFaults(); }
  TempPanel panel_;
};

const MacAddress kDm9Mac = {0x00, 0x30, 0xD8, 0x01, 0x02, 0x03};
const MacAddress kEth2Mac = {0x02, 0x5B, 0x3E, 0x04, 0x05, 0x06};
const MacAddress kBridgeMac = {0x00, 0x30, 0xD8, 0x09, 0x09, 0x09};

TEST_F(NetworkAdapters, NamesBindingsAndPermanentAddresses) {
  std::vector<std::wstring> names{L"kept"};
  // GetAdapterNames appends in the panel's adapter order and leaves earlier entries in place; 0
  // means success and -1 failure.
  ASSERT_EQ(OrvaUtils::GetAdapterNames(names), 0);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"DM9CE1", L"ETH2", L"MBRIDGE1", L"NOMAC1"}));

  std::vector<std::wstring> protocols;
  ASSERT_EQ(OrvaUtils::GetAdapterBindings(protocols, L"DM9CE1"), 0);
  EXPECT_EQ(protocols, (std::vector<std::wstring>{L"TCPIP", L"NDISUIO"}));
  protocols.clear();
  // An unknown adapter gives -1 and adds nothing to the list.
  EXPECT_EQ(OrvaUtils::GetAdapterBindings(protocols, L"ETH9"), -1);
  EXPECT_TRUE(protocols.empty());

  // The adapter without a permanent address is left out; the others keep the adapter order.
  std::vector<MacAddress> macs;
  ASSERT_EQ(OrvaUtils::GetMacAddresses(macs), 0);
  EXPECT_EQ(macs, (std::vector<MacAddress>{kDm9Mac, kEth2Mac, kBridgeMac}));

  MacAddress mac{};
  // The name lookup ignores case.
  ASSERT_EQ(OrvaUtils::GetMacAddress(mac, L"eth2"), 0);
  EXPECT_EQ(mac, kEth2Mac);
  // A failed query is a failure, and the address stays as it was.
  EXPECT_EQ(OrvaUtils::GetMacAddress(mac, L"NOMAC1"), -1);
  EXPECT_EQ(mac, kEth2Mac);

  // True only when some adapter's address starts with these three bytes; the same bytes in the
  // middle of an address do not match.
  EXPECT_TRUE(OrvaUtils::HasMacAddressPrefix({0x02, 0x5B, 0x3E}));
  EXPECT_FALSE(OrvaUtils::HasMacAddressPrefix({0x5B, 0x3E, 0x04}));
}

TEST_F(NetworkAdapters, CopyWritesOnlyWholeAddresses) {
  struct Case {
    std::size_t size;
    int written;
  } cases[] = {{0, 0}, {5, 0}, {10, 6}, {12, 12}, {17, 12}, {18, 18}, {40, 18}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<std::uint8_t> area(c.size + 1, 0xEE);  // one guard byte
    ASSERT_EQ(OrvaUtils::CopyMacAddresses(area.data(), c.size), c.written);
    std::vector<std::uint8_t> expected;
    for (const MacAddress& m : {kDm9Mac, kEth2Mac, kBridgeMac})
      if (expected.size() + 6 <= c.size) expected.insert(expected.end(), m.begin(), m.end());
    expected.resize(c.size + 1, 0xEE);
    EXPECT_EQ(area, expected);
  }
  // A null area is accepted only when its size is 0.
  EXPECT_EQ(OrvaUtils::CopyMacAddresses(nullptr, 0), 0);
  EXPECT_EQ(OrvaUtils::CopyMacAddresses(nullptr, 12), -1);
}

TEST_F(NetworkAdapters, DeviceFailures) {
  // No "UIO1:": no addresses, but the list itself is read.
  ce::InjectFault({"UIO1:", ce::ERROR_DEVICE_NOT_AVAILABLE, 0, -1});
  std::vector<MacAddress> macs;
  EXPECT_EQ(OrvaUtils::GetMacAddresses(macs), 0);
  EXPECT_TRUE(macs.empty());
  MacAddress mac{};
  EXPECT_EQ(OrvaUtils::GetMacAddress(mac, L"DM9CE1"), -1);
  EXPECT_EQ(mac, MacAddress{});
  std::uint8_t area[12];
  EXPECT_EQ(OrvaUtils::CopyMacAddresses(area, sizeof area), 0);
  ce::ClearInjectedFaults();

  // No "NDS0:": nothing can be listed.
  ce::InjectFault({"NDS0:", ce::ERROR_DEVICE_NOT_AVAILABLE, 0, -1});
  std::vector<std::wstring> names;
  EXPECT_EQ(OrvaUtils::GetAdapterNames(names), -1);
  EXPECT_EQ(OrvaUtils::GetAdapterBindings(names, L"DM9CE1"), -1);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(OrvaUtils::GetMacAddresses(macs), -1);
  EXPECT_EQ(OrvaUtils::CopyMacAddresses(area, sizeof area), -1);
  // Without NDS0: there are no adapters to compare with, so every prefix is refused.
  EXPECT_FALSE(OrvaUtils::HasMacAddressPrefix({0x00, 0x30, 0xD8}));
  ce::ClearInjectedFaults();

  // A failing query of one adapter leaves only that adapter out.
  ce::InjectFault({"UIO1:0x120804", ce::ERROR_GEN_FAILURE, 1, 1});
  EXPECT_EQ(OrvaUtils::GetMacAddresses(macs), 0);
  EXPECT_EQ(macs, (std::vector<MacAddress>{kDm9Mac, kBridgeMac}));
}

TEST(NetworkAdapterLimits, AnswersBeyondTheirAreasFail) {
  // 20 names of 7 characters need 20 * 16 + 2 bytes, more than the 260 offered.
  auto config = ce::PanelConfig::Default();
  config.adapters.clear();
  for (int i = 0; i < 20; ++i) {
    // Names ADAPT10 to ADAPT29, each 7 characters.
    std::wstring name = L"ADAPT" + std::to_wstring(10 + i);
    config.adapters.push_back(Adapter(name.c_str(), {0, 1, 2, 3, 4, static_cast<ce::BYTE>(i)}, {}));
  }
  config.adapters[0].bindings.assign(30, std::wstring(16, L'P'));  // 30 * 34 + 2 bytes > 1000
  std::vector<std::wstring> list;
  std::vector<MacAddress> macs;
  {
    TempPanel panel(config);
    // Each answer too big for its area gives -1 instead of a shortened list, and the list stays
    // empty.
    EXPECT_EQ(OrvaUtils::GetAdapterNames(list), -1);
    EXPECT_EQ(OrvaUtils::GetAdapterBindings(list, L"ADAPT10"), -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(OrvaUtils::GetMacAddresses(macs), -1);
  }

  // An empty panel answers an empty list.
  config.adapters.clear();
  TempPanel bare(config);
  // An empty adapter list is a success with no entries, but info for any adapter fails.
  EXPECT_EQ(OrvaUtils::GetAdapterNames(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(OrvaUtils::GetMacAddresses(macs), 0);
  EXPECT_TRUE(macs.empty());
  AdapterInfo info;
  EXPECT_EQ(OrvaUtils::GetAdapterInfo(info, L"DM9CE1"), -1);
}

TEST_F(NetworkAdapters, AdapterInfoFoundWithoutCase) {
  AdapterInfo info;
  // The lookup ignores case. info.name keeps the caller's spelling, and index is the interface
  // index, 1 for DM9CE1 and 2 for ETH2.
  ASSERT_EQ(OrvaUtils::GetAdapterInfo(info, L"dm9ce1"), 0);
  EXPECT_EQ(info.name, L"dm9ce1");  // as the caller passed it
  EXPECT_EQ(info.index, 1u);
  EXPECT_FALSE(info.dhcpEnabled);
  ASSERT_EQ(info.addresses.size(), 2u);
  EXPECT_EQ(info.addresses[0].address, L"192.168.1.10");
  EXPECT_EQ(info.addresses[0].mask, L"255.255.255.0");
  EXPECT_EQ(info.addresses[1].address, L"10.0.0.5");
  EXPECT_EQ(info.addresses[1].mask, L"255.0.0.0");

  ASSERT_EQ(OrvaUtils::GetAdapterInfo(info, L"ETH2"), 0);
  EXPECT_EQ(info.index, 2u);
  EXPECT_TRUE(info.dhcpEnabled);
  EXPECT_TRUE(OrvaUtils::IsDhcpAutoIpAddress(info));

  // Not bound to TCP/IP, unknown, or a helper that fails: -1 and the result untouched.
  for (const wchar_t* name : {L"MBRIDGE1", L"ETH9"}) EXPECT_EQ(OrvaUtils::GetAdapterInfo(info, name), -1) << name;
  ce::InjectFault({"GetAdaptersInfo", ce::ERROR_NOT_SUPPORTED, 0, 1});
  EXPECT_EQ(OrvaUtils::GetAdapterInfo(info, L"ETH2"), -1);
  // The failed call left info as ETH2's earlier successful result.
  EXPECT_EQ(info.name, L"ETH2");

  std::wstring first;
  // Returns the adapter's first address, looked up without regard to case.
  ASSERT_EQ(OrvaUtils::GetFirstIpAddress(first, L"Eth2"), 0);
  EXPECT_EQ(first, L"169.254.10.1");
  EXPECT_EQ(OrvaUtils::GetFirstIpAddress(first, L"ETH9"), -1);
}

TEST(AutoIpAddress, FirstAddressAndExactMask) {
  struct Case {
    std::vector<OrvaUtils::IpAddressEntry> addresses;
    bool dhcp;
    bool autoIp;
    bool dhcpAuto;
  } cases[] = {
      {{{L"169.254.10.1", L"255.255.0.0"}}, true, true, true},
      {{{L"169.254.10.1", L"255.255.0.0"}}, false, true, false},
      {{{L"169.254.10.1", L"255.255.255.0"}}, true, false, false},
      {{{L"192.168.1.2", L"255.255.0.0"}, {L"169.254.10.1", L"255.255.0.0"}}, true, false, false},
      {{{L"10.169.254.1", L"255.255.0.0"}}, true, false, false},
      {{}, true, false, false},
  };
  for (const auto& c : cases) {
    AdapterInfo info;
    info.addresses = c.addresses;
    info.dhcpEnabled = c.dhcp;
    SCOPED_TRACE(c.addresses.empty() ? "no address"
                                     : OrvaUtils::WideToUtf8(c.addresses[0].address + L"/" + c.addresses[0].mask));
    EXPECT_EQ(OrvaUtils::IsAutoIpAddress(info), c.autoIp);
    EXPECT_EQ(OrvaUtils::IsDhcpAutoIpAddress(info), c.dhcpAuto);
  }
}

TEST_F(NetworkAdapters, AddedAddressesAndRenewal) {
  // AddIpAddress returns the helper's error code, 0 on success. Adding the same address again
  // gives ERROR_OBJECT_ALREADY_EXISTS, an unknown interface index gives ERROR_INVALID_PARAMETER,
  // and an all-ones mask is accepted.
  EXPECT_EQ(OrvaUtils::AddIpAddress(L"10.8.0.7", L"255.255.255.0", 2), 0u);
  EXPECT_EQ(OrvaUtils::AddIpAddress(L"10.8.0.7", L"255.255.255.0", 2), ce::ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_EQ(OrvaUtils::AddIpAddress(L"10.8.0.9", L"255.255.255.255", 2), 0u) << "all ones is a mask";
  EXPECT_EQ(OrvaUtils::AddIpAddress(L"10.8.0.8", L"255.255.255.0", 9), ce::ERROR_INVALID_PARAMETER);
  // Texts that are no address are refused before the helper is asked.
  EXPECT_EQ(OrvaUtils::AddIpAddress(L"ten", L"255.255.255.0", 1), ce::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OrvaUtils::AddIpAddress(L"10.8.0.10", L"mask", 1), ce::ERROR_INVALID_PARAMETER);

  std::set<std::wstring> addresses;
  std::uint32_t index = 0;
  // Fills the set with every address of the adapter, including the two just added, and sets index
  // to the adapter's interface index; the set keeps them sorted.
  ASSERT_EQ(OrvaUtils::GetIpAddresses(addresses, index, L"eth2"), 0);
  EXPECT_EQ(index, 2u);
  EXPECT_EQ(addresses, (std::set<std::wstring>{L"10.8.0.7", L"10.8.0.9", L"169.254.10.1"}));
  EXPECT_EQ(OrvaUtils::GetIpAddresses(addresses, index, L"ETH9"), -1);

  // Renewal asks for the interface by index and name; a name longer than the field is cut, not
  // copied past it.
  AdapterInfo info;
  ASSERT_EQ(OrvaUtils::GetAdapterInfo(info, L"eth2"), 0);
  // Renewal works for ETH2, which has DHCP on, and fails with -1 for the static DM9CE1.
  EXPECT_EQ(OrvaUtils::RenewIpAddress(info), 0);
  ASSERT_EQ(OrvaUtils::GetAdapterInfo(info, L"DM9CE1"), 0);
  EXPECT_EQ(OrvaUtils::RenewIpAddress(info), -1) << "no DHCP on DM9CE1";
  info.index = 2;
  // With 300 extra characters, the log below shows "ETH2" plus MAX_ADAPTER_NAME - 5 x's, that is
  // MAX_ADAPTER_NAME - 1 characters, which leaves room for the NUL.
  info.name = L"ETH2" + std::wstring(300, L'x');
  EXPECT_EQ(OrvaUtils::RenewIpAddress(info), -1);
  std::string log = ce::testing::ReadHostFile(panel_.root() + "/dev/log/IPHLP.log");
  // The name goes to the helper as it came from GetAdapterInfo, in the caller's lower case.
  EXPECT_NE(log.find("renew 2 eth2 -> 0\n"), std::string::npos) << log;
  EXPECT_NE(log.find("renew 2 ETH2" + std::string(ce::MAX_ADAPTER_NAME - 5, 'x') + " -> 87"), std::string::npos)
      << log;
}

TEST(ParseIpAddress, DottedTextOnly) {
  // Builds the S_addr value from four bytes in network order, the form ParseIpAddress returns.
  auto bytes = [](ce::BYTE a, ce::BYTE b, ce::BYTE c, ce::BYTE d) {
    ce::in_addr in{};
    in.S_un.S_un_b = {a, b, c, d};
    return in.S_un.S_addr;
  };
  struct Case {
    std::wstring text;
    ce::ULONG address;
  } cases[] = {
      {L"192.168.1.10", bytes(192, 168, 1, 10)},
      {L"10.1", bytes(10, 0, 0, 1)},
      {L"0x7f.0.0.1", bytes(127, 0, 0, 1)},
      {L"255.255.255.255", ce::INADDR_NONE},
      {L"", ce::INADDR_NONE},
      {L"1.2.3.4.5", ce::INADDR_NONE},
      {L"1.2.3.256", ce::INADDR_NONE},
      // U+0134 and U+012E would narrow to '4' and '.': not an address, whatever they narrow to.
      {L"1.2.3.\u0134", ce::INADDR_NONE},
      {L"1\u012E2.3.4", ce::INADDR_NONE},
      {std::wstring(L"1.2.3.4\0junk", 12), ce::INADDR_NONE},
  };
  for (const auto& c : cases) EXPECT_EQ(OrvaUtils::ParseIpAddress(c.text), c.address) << OrvaUtils::WideToUtf8(c.text);
}

}  // namespace
