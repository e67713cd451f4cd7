// The network devices ("NDS0:", "UIO1:"), the IP helper and the address text conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../src/host/fs.h"
#include "../src/internal.h"
#include "ce/ce.h"
#include "ce_testing.h"

namespace {

using ce::testing::TempPanel;
using Bytes = std::vector<ce::BYTE>;

// Each wide character becomes two little-endian bytes, so L"A" gives 41 00.
Bytes Utf16(const std::wstring& text) {
  std::string s = ce::detail::ToUtf16Le(text);
  return Bytes(s.begin(), s.end());
}

// UTF-16LE of names each ended by a NUL, then the closing NUL.
Bytes MultiString(const std::vector<std::wstring>& names) {
  // For example, {L"ab"} gives 61 00 62 00 00 00 00 00. An empty list gives just the two bytes of
  // the closing NUL.
  std::wstring all;
  for (const auto& n : names) all += n + L'\0';
  return Utf16(all + L'\0');
}

struct Device {
  // Opens an existing device for read and write. On failure the handle stays INVALID_HANDLE_VALUE,
  // and the destructor skips closing it.
  explicit Device(const wchar_t* name) {
    handle = ce::CreateFileW(name, ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr);
  }
  ~Device() {
    if (handle != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(handle);
  }
  // The answer, or the error code as a one-element marker in error.
  bool Control(ce::DWORD code, Bytes in, ce::DWORD outSize, Bytes* out, ce::DWORD* error) {
    // The buffer is pre-filled with 0xEE. On success it is cut to the returned count, so only
    // bytes the device reported are compared.
    Bytes buffer(outSize, 0xEE);
    ce::DWORD returned = 0;
    // An empty input and a zero output size are passed as null pointers, so requests without a
    // payload reach the device with no buffer.
    bool ok = ce::DeviceIoControl(handle, code, in.empty() ? nullptr : in.data(), static_cast<ce::DWORD>(in.size()),
                                  outSize ? buffer.data() : nullptr, outSize, &returned, nullptr);
    *error = ok ? 0 : ce::GetLastError();
    // On failure the answer is emptied, so a failed call never leaves stale bytes in out.
    buffer.resize(ok ? returned : 0);
    if (out) *out = buffer;
    return ok;
  }
  ce::HANDLE handle;
};

// The key path is relative to HKEY_LOCAL_MACHINE and is created if missing. A failing ASSERT
// returns from this helper only, not from the test.
void SetValue(const std::wstring& key, const wchar_t* name, ce::DWORD type, const Bytes& data) {
  ce::HKEY k = nullptr;
  ASSERT_EQ(ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, nullptr), 0);
  ASSERT_EQ(ce::RegSetValueExW(k, name, 0, type, data.data(), static_cast<ce::DWORD>(data.size())), 0);
  ce::RegCloseKey(k);
}
void SetSz(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
  // The stored data includes the terminating NUL, as REG_SZ values carry it.
  SetValue(key, name, ce::REG_SZ, Utf16(text + L'\0'));
}
void SetMulti(const std::wstring& key, const wchar_t* name, const std::vector<std::wstring>& list) {
  SetValue(key, name, ce::REG_MULTI_SZ, MultiString(list));
}
void SetDword(const std::wstring& key, const wchar_t* name, ce::DWORD value) {
  // The four bytes are copied in host order into the REG_DWORD data.
  Bytes data(4);
  std::memcpy(data.data(), &value, 4);
  SetValue(key, name, ce::REG_DWORD, data);
}

ce::AdapterConfig Adapter(const wchar_t* name, Bytes mac, std::vector<std::wstring> bindings) {
  ce::AdapterConfig a;
  a.name = name;
  // The description is the name plus " adapter", which
  // AdaptersInfoListsTcpIpAdaptersWithTheirSettings expects as "DM9CE1 adapter".
  a.description = std::wstring(name) + L" adapter";
  a.mac = mac;
  a.bindings = std::move(bindings);
  return a;
}

// DM9CE1 (static, two addresses), ETH2 (DHCP with an automatic address) and the bridge, which only
// the bridge protocol is bound to.
ce::PanelConfig NetworkConfig() {
  auto config = ce::PanelConfig::Default();
  // The list order sets the adapter indexes (DM9CE1 is 1, ETH2 is 2) and the order of the names
  // list.
  config.adapters = {Adapter(L"DM9CE1", {0x00, 0x30, 0xD8, 0x01, 0x02, 0x03}, {L"TCPIP", L"NDISUIO"}),
                     Adapter(L"ETH2", {0x02, 0x5B, 0x3E, 0x04, 0x05, 0x06}, {}),
                     Adapter(L"MBRIDGE1", {0x02, 0, 0, 0, 0, 1}, {L"MBRIDGE"})};
  return config;
}

class Network : public ::testing::Test {
 protected:
  Network() : panel_(NetworkConfig()) {}
  void SetUp() override {
    // DM9CE1 gets a static primary address plus one additional address, each with its mask, and a
    // gateway. ETH2 gets DHCP with an automatic address. GetAdaptersInfo and GetIpAddrTable report
    // these values back.
    SetDword(L"Comm\\DM9CE1\\Parms\\TcpIp", L"EnableDHCP", 0);
    SetMulti(L"Comm\\DM9CE1\\Parms\\TcpIp", L"IpAddress", {L"192.168.1.10"});
    SetSz(L"Comm\\DM9CE1\\Parms\\TcpIp", L"Subnetmask", L"255.255.255.0");
    SetMulti(L"Comm\\DM9CE1\\Parms\\TcpIp", L"AdditionalIpAddress", {L"10.0.0.5"});
    SetMulti(L"Comm\\DM9CE1\\Parms\\TcpIp", L"AdditionalSubnetmask", {L"255.0.0.0"});
    SetMulti(L"Comm\\DM9CE1\\Parms\\TcpIp", L"DefaultGateway", {L"192.168.1.1"});
    SetDword(L"Comm\\ETH2\\Parms\\TcpIp", L"EnableDHCP", 1);
    SetSz(L"Comm\\ETH2\\Parms\\TcpIp", L"DhcpIPAddress", L"169.254.10.1");
    SetSz(L"Comm\\ETH2\\Parms\\TcpIp", L"DhcpSubnetMask", L"255.255.0.0");
  }
  std::vector<ce::BYTE> AdaptersInfo() {
    // If 640 bytes are too few, the call answers ERROR_BUFFER_OVERFLOW and sets size to what is
    // needed, and the retry uses exactly that size.
    ce::ULONG size = 640;
    std::vector<ce::BYTE> buffer(size);
    ce::DWORD rc = ce::GetAdaptersInfo(reinterpret_cast<ce::IP_ADAPTER_INFO*>(buffer.data()), &size);
    if (rc == ce::ERROR_BUFFER_OVERFLOW) {
      buffer.resize(size);
      rc = ce::GetAdaptersInfo(reinterpret_cast<ce::IP_ADAPTER_INFO*>(buffer.data()), &size);
    }
    EXPECT_EQ(rc, 0u);
    return buffer;
  }
  TempPanel panel_;
};

TEST_F(Network, AdapterNamesAndBindingsAreMultiStrings) {
  Device nds(L"NDS0:");
  Bytes out;
  ce::DWORD error = 0;
  ASSERT_TRUE(nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, &out, &error)) << error;
  EXPECT_EQ(out, MultiString({L"DM9CE1", L"ETH2", L"MBRIDGE1"}));

  struct Case {
    std::wstring adapter;
    Bytes in;
    Bytes answer;
    ce::DWORD error;
  } cases[] = {
      {L"DM9CE1", Utf16(std::wstring(L"dm9ce1") + L'\0'), MultiString({L"TCPIP", L"NDISUIO"}), 0},
      {L"ETH2", Utf16(std::wstring(L"ETH2") + L'\0'), Utf16(std::wstring(1, L'\0')), 0},
      {L"unknown", Utf16(std::wstring(L"ETH9") + L'\0'), {}, ce::ERROR_FILE_NOT_FOUND},
      {L"no NUL", Utf16(L"ETH2"), {}, ce::ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ce::detail::ToUtf8(c.adapter));
    // The return value is not checked here. Each case checks the error, and on failure out is
    // empty.
    nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_BINDINGS, c.in, 1000, &out, &error);
    EXPECT_EQ(error, c.error);
    if (!c.error) {
      EXPECT_EQ(out, c.answer);
    }
  }
  // Names that do not fit the answer area fail the request and write nothing.
  EXPECT_FALSE(nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 33, &out, &error));
  EXPECT_EQ(error, ce::ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(Network, NoAdaptersGiveAnEmptyList) {
  auto config = ce::PanelConfig::Default();
  config.adapters.clear();
  TempPanel bare(config);
  Device nds(L"NDS0:");
  Bytes out;
  ce::DWORD error = 0;
  ASSERT_TRUE(nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, &out, &error));
  // With no adapters the list is just the closing NUL.
  EXPECT_EQ(out, Bytes({0, 0}));
  ce::ULONG size = 640;
  // With no adapters, GetAdaptersInfo answers ERROR_NO_DATA before it looks at the missing buffer.
  EXPECT_EQ(ce::GetAdaptersInfo(nullptr, &size), ce::ERROR_NO_DATA);
}

TEST_F(Network, SoftwareAdaptersRegisterAndDeregister) {
  // The registration record is the two names "TXA" and "TXA1" as a multi-string, 20 bytes, padded
  // with zeros to 24. Deregistration names the instance "TXA1" in 8 bytes, padded to 16.
  Bytes registration = MultiString({L"TXA", L"TXA1"});
  registration.resize(24, 0);
  Bytes deregistration = Utf16(L"TXA1");
  deregistration.resize(16, 0);
  Device nds(L"NDS0:");
  Bytes out;
  ce::DWORD error = 0;

  // Registration needs the instance's key under Comm to exist, so the first attempt fails.
  EXPECT_FALSE(nds.Control(ce::IOCTL_NDIS_REGISTER_ADAPTER, registration, 0, nullptr, &error));
  EXPECT_EQ(error, ce::ERROR_FILE_NOT_FOUND) << "no Comm\\TXA1 key yet";
  SetSz(L"Comm\\TXA1", L"DisplayName", L"TXA1: Virtual Ethernet Device");
  // The new adapter's bindings are read from its Parms\ProtocolsToBindTo value, as the bindings
  // check below shows.
  SetMulti(L"Comm\\TXA1\\Parms", L"ProtocolsToBindTo", {L"MBRIDGE", L"NDISUIO"});
  ASSERT_TRUE(nds.Control(ce::IOCTL_NDIS_REGISTER_ADAPTER, registration, 0, nullptr, &error)) << error;
  // Registering the same instance twice is refused.
  EXPECT_FALSE(nds.Control(ce::IOCTL_NDIS_REGISTER_ADAPTER, registration, 0, nullptr, &error));
  EXPECT_EQ(error, ce::ERROR_ALREADY_EXISTS);
  nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, &out, &error);
  EXPECT_EQ(out, MultiString({L"DM9CE1", L"ETH2", L"MBRIDGE1", L"TXA1"}));
  nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_BINDINGS, Utf16(std::wstring(L"TXA1") + L'\0'), 1000, &out, &error);
  EXPECT_EQ(out, MultiString({L"MBRIDGE", L"NDISUIO"}));

  ASSERT_TRUE(nds.Control(ce::IOCTL_NDIS_DEREGISTER_ADAPTER, deregistration, 0, nullptr, &error));
  // After deregistration the instance is unknown, and it has left the names list again.
  EXPECT_FALSE(nds.Control(ce::IOCTL_NDIS_DEREGISTER_ADAPTER, deregistration, 0, nullptr, &error));
  EXPECT_EQ(error, ce::ERROR_FILE_NOT_FOUND);
  nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, &out, &error);
  EXPECT_EQ(out, MultiString({L"DM9CE1", L"ETH2", L"MBRIDGE1"}));

  // The request log carries the exact bytes.
  std::string log = ce::testing::ReadHostFile(panel_.root() + "/dev/log/NDS0.log");
  // Each log line holds the request code, the input as hex, the output and the result. The in=
  // field here is the 24 registration bytes, padding included.
  EXPECT_NE(log.find("0x00170026 in=540058004100000054005800410031000000000000000000 out= -> 0"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("0x0017002A in=54005800410031000000000000000000 out= -> 0"), std::string::npos) << log;
}

TEST_F(Network, ABootFindsTheSoftwareAdaptersOfTheRegistry) {
  // An adapter needs a Group of NDIS and an ImagePath. Its Linkage\Route names the instance that
  // appears in the list, so TXA yields "TXA1".
  for (const wchar_t* key : {L"Comm\\TXA", L"Comm\\TXA1"}) {
    SetSz(key, L"Group", L"NDIS");
    SetSz(key, L"ImagePath", L"TessarynEthernetAdapter.dll");
  }
  SetMulti(L"Comm\\TXA\\Linkage", L"Route", {L"TXA1"});
  SetSz(L"Comm\\Lost", L"Group", L"NDIS");  // no image: not an adapter
  SetMulti(L"Comm\\Lost\\Linkage", L"Route", {L"LOST1"});
  // The VPN filter attached to DM9CE1 (its virtual adapter has a key) and to ETH2 (none).
  SetSz(L"Comm\\TESSARYNVPN", L"Group", L"NDIS");
  SetSz(L"Comm\\TESSARYNVPN", L"ImagePath", L"otfd.dll");
  SetMulti(L"Comm\\TESSARYNVPN", L"TargetAdapters", {L"DM9CE1", L"ETH2"});
  SetMulti(L"Comm\\ETH\\DM9CE1\\Parms", L"ProtocolsToBindTo", {L"TCPIP"});
  // DM9CE1 has both UpperBind and ProtocolsToBindTo. UpperBind wins, so its bindings become
  // TESSARYNVPN rather than TCPIP or the TCPIP and NDISUIO of the config.
  SetMulti(L"Comm\\DM9CE1\\Parms", L"UpperBind", {L"TESSARYNVPN"});
  SetMulti(L"Comm\\DM9CE1\\Parms", L"ProtocolsToBindTo", {L"TCPIP"});
  SetMulti(L"Comm\\MBRIDGE1\\Parms", L"ProtocolsToBindTo", {L"TCPIP"});
  // A second bridge whose members are all gone: it does not start.
  for (const wchar_t* key : {L"Comm\\MBridge", L"Comm\\MBRIDGE2"}) {
    SetSz(key, L"Group", L"NDIS");
    SetSz(key, L"ImagePath", L"mbridge.dll");
  }
  SetMulti(L"Comm\\MBridge\\Linkage", L"Route", {L"MBRIDGE2"});
  // The bridge's Bind list holds only an empty name, so it has no members and MBRIDGE2 is left out
  // of the names list.
  SetMulti(L"Comm\\MBridge", L"Bind", {L""});
  ce::host::RemoveTree(panel_.root() + "/run/ndis");  // what a boot does

  Device nds(L"NDS0:");
  Bytes out;
  ce::DWORD error = 0;
  nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, &out, &error);
  // The configured adapters come first, then those found in the registry: TXA1 and the filter's
  // virtual adapter.
  EXPECT_EQ(out, MultiString({L"DM9CE1", L"ETH2", L"MBRIDGE1", L"TXA1", L"ETH\\DM9CE1"}));
  // Bindings of the registry win over those the adapter comes with, "UpperBind" first.
  const struct {
    const wchar_t* adapter;
    std::vector<std::wstring> bindings;
  } cases[] = {{L"DM9CE1", {L"TESSARYNVPN"}},
               {L"ETH\\DM9CE1", {L"TCPIP"}},
               {L"MBRIDGE1", {L"TCPIP"}},
               {L"ETH2", {}},
               {L"TXA1", {}}};
  for (const auto& c : cases) {
    nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_BINDINGS, Utf16(std::wstring(c.adapter) + L'\0'), 1000, &out, &error);
    EXPECT_EQ(out, MultiString(c.bindings)) << c.adapter;
  }

  // With a member to bridge it starts at the next boot.
  SetMulti(L"Comm\\MBridge", L"Bind", {L"ETH2"});
  ce::host::RemoveTree(panel_.root() + "/run/ndis");
  nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, &out, &error);
  const Bytes listed = out;
  const Bytes bridge = Utf16(std::wstring(L"MBRIDGE2") + L'\0');
  // Only the presence of "MBRIDGE2" with its NUL is checked, not the position or the rest of the
  // list.
  EXPECT_NE(std::search(listed.begin(), listed.end(), bridge.begin(), bridge.end()), listed.end());
}

TEST_F(Network, PermanentAddressRecord) {
  Device uio(L"UIO1:");
  // The constructor's read/write handle is closed so the device can be reopened with the flags
  // callers use. The destructor then closes the new handle.
  ce::CloseHandle(uio.handle);
  // Opened the way callers do: no access rights, normal attribute and the overlapped flag.
  uio.handle = ce::CreateFileW(L"UIO1:", 0, 0, nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL | 0x40000000,
                               nullptr);
  ASSERT_NE(uio.handle, ce::INVALID_HANDLE_VALUE) << ce::GetLastError();
  // OID, offset of the name, 10 bytes of data area, then the name.
  auto record = [](ce::DWORD oid, ce::DWORD offset, const std::wstring& name) {
    // The header is 18 bytes: the OID at 0, the name offset at 4 and the data area from 8 to 17.
    // The UTF-16 name follows from byte 18.
    Bytes r(18, 0);
    std::memcpy(r.data(), &oid, 4);
    std::memcpy(r.data() + 4, &offset, 4);
    Bytes text = Utf16(name + L'\0');
    r.insert(r.end(), text.begin(), text.end());
    return r;
  };
  // The input is 18 header bytes plus 10 bytes for "eth2" and its NUL, 28 in all. The lower-case
  // name still matches ETH2.
  Bytes in = record(ce::OID_802_3_PERMANENT_ADDRESS, 18, L"eth2");
  // In and out are one buffer, as callers pass them.
  Bytes buffer = in;
  ce::DWORD returned = 0;
  ASSERT_TRUE(ce::DeviceIoControl(uio.handle, ce::IOCTL_NDISUIO_QUERY_OID_VALUE, buffer.data(),
                                  static_cast<ce::DWORD>(buffer.size()), buffer.data(), 18, &returned, nullptr))
      << ce::GetLastError();
  // 14 = 8 bytes of OID and offset plus 6 bytes of MAC address.
  EXPECT_EQ(returned, 14u);
  Bytes expected = in;
  const ce::BYTE mac[6] = {0x02, 0x5B, 0x3E, 0x04, 0x05, 0x06};
  // Only the six MAC bytes at offset 8 change. The rest of the shared buffer, the name included,
  // stays as it was.
  std::memcpy(expected.data() + 8, mac, 6);
  EXPECT_EQ(buffer, expected);

  struct Case {
    const char* what;
    Bytes in;
    ce::DWORD outSize;
    ce::DWORD error;
  } cases[] = {
      {"unknown OID", record(0x01010102, 18, L"ETH2"), 18, ce::ERROR_NOT_SUPPORTED},
      {"unknown adapter", record(ce::OID_802_3_PERMANENT_ADDRESS, 18, L"ETH9"), 18, ce::ERROR_FILE_NOT_FOUND},
      {"name outside the input", record(ce::OID_802_3_PERMANENT_ADDRESS, 400, L"ETH2"), 18,
       ce::ERROR_INVALID_PARAMETER},
      {"name over the header", record(ce::OID_802_3_PERMANENT_ADDRESS, 2, L"ETH2"), 18, ce::ERROR_INVALID_PARAMETER},
      {"short record", Bytes(6, 0), 18, ce::ERROR_INVALID_PARAMETER},
      {"short answer area", record(ce::OID_802_3_PERMANENT_ADDRESS, 18, L"ETH2"), 13, ce::ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ce::DWORD error = 0;
    EXPECT_FALSE(uio.Control(ce::IOCTL_NDISUIO_QUERY_OID_VALUE, c.in, c.outSize, nullptr, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(Network, InjectedFaultsFailTheRequests) {
  // The fault on "UIO1:" makes opening the device fail with the injected error until
  // ClearInjectedFaults is called.
  ce::InjectFault({"UIO1:", ce::ERROR_DEVICE_NOT_AVAILABLE, 0, -1});
  EXPECT_EQ(ce::CreateFileW(L"UIO1:", 0, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr), ce::INVALID_HANDLE_VALUE);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_DEVICE_NOT_AVAILABLE);
  ce::ClearInjectedFaults();
  ce::InjectFault({"NDS0:0x17003A", ce::ERROR_GEN_FAILURE, 1, 1});  // the second names request
  Device nds(L"NDS0:");
  ce::DWORD error = 0;
  // The first names request passes, the second fails with the injected error, and the third passes
  // again, because the fault was set to fail just one request.
  EXPECT_TRUE(nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, nullptr, &error));
  EXPECT_FALSE(nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, nullptr, &error));
  EXPECT_EQ(error, ce::ERROR_GEN_FAILURE);
  EXPECT_TRUE(nds.Control(ce::IOCTL_NDIS_GET_ADAPTER_NAMES, {}, 260, nullptr, &error));
  ce::InjectFault({"GetAdaptersInfo", ce::ERROR_NOT_SUPPORTED, 0, 1});
  ce::ULONG size = 0;
  // The injected error comes back even though the buffer is null and size is 0.
  EXPECT_EQ(ce::GetAdaptersInfo(nullptr, &size), ce::ERROR_NOT_SUPPORTED);
  ce::ClearInjectedFaults();
}

TEST_F(Network, AdaptersInfoListsTcpIpAdaptersWithTheirSettings) {
  // 640 bytes are too few for the two TCP/IP adapters, so the needed size comes back larger.
  ce::ULONG size = 640;
  std::vector<ce::BYTE> small(size);
  ASSERT_EQ(ce::GetAdaptersInfo(reinterpret_cast<ce::IP_ADAPTER_INFO*>(small.data()), &size),
            ce::ERROR_BUFFER_OVERFLOW);
  EXPECT_GT(size, 640u);
  auto buffer = AdaptersInfo();
  auto* first = reinterpret_cast<const ce::IP_ADAPTER_INFO*>(buffer.data());

  EXPECT_STREQ(first->AdapterName, "DM9CE1");
  EXPECT_STREQ(first->Description, "DM9CE1 adapter");
  // Indexes follow the config order, starting at 1.
  EXPECT_EQ(first->Index, 1u);
  EXPECT_EQ(first->DhcpEnabled, 0u);
  EXPECT_EQ(first->AddressLength, 6u);
  EXPECT_EQ(std::memcmp(first->Address, "\x00\x30\xD8\x01\x02\x03", 6), 0);
  EXPECT_STREQ(first->IpAddressList.IpAddress.String, "192.168.1.10");
  EXPECT_STREQ(first->IpAddressList.IpMask.String, "255.255.255.0");
  ASSERT_NE(first->IpAddressList.Next, nullptr);
  EXPECT_STREQ(first->IpAddressList.Next->IpAddress.String, "10.0.0.5");
  EXPECT_STREQ(first->IpAddressList.Next->IpMask.String, "255.0.0.0");
  EXPECT_EQ(first->IpAddressList.Next->Next, nullptr);
  EXPECT_STREQ(first->GatewayList.IpAddress.String, "192.168.1.1");

  const ce::IP_ADAPTER_INFO* second = first->Next;
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(second->AdapterName, "ETH2");
  EXPECT_EQ(second->Index, 2u);
  EXPECT_EQ(second->DhcpEnabled, 1u);
  EXPECT_STREQ(second->IpAddressList.IpAddress.String, "169.254.10.1");
  EXPECT_STREQ(second->IpAddressList.IpMask.String, "255.255.0.0");
  // MBRIDGE1's only binding is MBRIDGE, and adapters without a TCPIP binding are left out.
  EXPECT_EQ(second->Next, nullptr) << "the bridge has no TCP/IP binding";
  // Everything lies inside the caller's buffer.
  const auto* end = buffer.data() + buffer.size();
  // The second adapter record and the second address entry are linked by pointers into the
  // caller's buffer, not into separate memory.
  for (const void* p : {static_cast<const void*>(second), static_cast<const void*>(first->IpAddressList.Next)})
    EXPECT_TRUE(p >= buffer.data() && p < end);

  // A null size pointer is refused.
  EXPECT_EQ(ce::GetAdaptersInfo(nullptr, nullptr), ce::ERROR_INVALID_PARAMETER);
}

TEST_F(Network, AddressTableRowsAndAddedAddresses) {
  ce::ULONG size = 28;
  std::vector<ce::BYTE> buffer(size);
  auto* table = reinterpret_cast<ce::MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(ce::GetIpAddrTable(table, &size, ce::FALSE), ce::ERROR_INSUFFICIENT_BUFFER);
  // The table needs 4 + 3 * 24 = 76 bytes: a 4-byte entry count plus one 24-byte row for each of
  // DM9CE1's two addresses and ETH2's one.
  EXPECT_EQ(size, 4u + 3 * 24);

  ce::ULONG context = 0;
  ce::ULONG instance = 0;
  // Index 2 is ETH2. Adding the same address again is refused. Index 3 is the bridge, which has no
  // TCP/IP binding.
  ASSERT_EQ(ce::AddIPAddress(ce::inet_addr("10.8.0.7"), ce::inet_addr("255.255.255.0"), 2, &context, &instance), 0u);
  EXPECT_EQ(ce::AddIPAddress(ce::inet_addr("10.8.0.7"), ce::inet_addr("255.255.255.0"), 2, &context, &instance),
            ce::ERROR_OBJECT_ALREADY_EXISTS);
  EXPECT_EQ(ce::AddIPAddress(ce::inet_addr("10.8.0.8"), ce::inet_addr("255.255.255.0"), 3, &context, &instance),
            ce::ERROR_INVALID_PARAMETER)
      << "the bridge is no IP interface";

  size = 28;
  // With the added address the table needs 4 + 4 * 24 = 100 bytes. TRUE asks for the rows sorted.
  ASSERT_EQ(ce::GetIpAddrTable(table, &size, ce::TRUE), ce::ERROR_INSUFFICIENT_BUFFER);
  buffer.resize(size);
  table = reinterpret_cast<ce::MIB_IPADDRTABLE*>(buffer.data());
  ASSERT_EQ(ce::GetIpAddrTable(table, &size, ce::TRUE), 0u);
  ASSERT_EQ(table->dwNumEntries, 4u);
  // Byte-exact rows, sorted by address: 10.0.0.5, 10.8.0.7, 169.254.10.1, 192.168.1.10.
  const ce::BYTE firstRow[24] = {10, 0, 0, 5, 1, 0, 0, 0, 255, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(std::memcmp(buffer.data() + 4, firstRow, 24), 0);
  struct Row {
    const char* address;
    ce::DWORD index;
    ce::WORD type;
  } rows[] = {{"10.0.0.5", 1, ce::MIB_IPADDR_PRIMARY},
              {"10.8.0.7", 2, 0},
              {"169.254.10.1", 2, ce::MIB_IPADDR_PRIMARY | ce::MIB_IPADDR_DYNAMIC},
              {"192.168.1.10", 1, ce::MIB_IPADDR_PRIMARY}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(rows[i].address);
    ce::in_addr address{};
    address.S_un.S_addr = table->table[i].dwAddr;
    EXPECT_STREQ(ce::inet_ntoa(address), rows[i].address);
    EXPECT_EQ(table->table[i].dwIndex, rows[i].index);
    EXPECT_EQ(table->table[i].wType, rows[i].type);
  }
  // The added address also follows the adapter's own in its record.
  auto info = AdaptersInfo();
  // ETH2 is the second record. Its added address is linked after its own DHCP address.
  auto* eth2 = reinterpret_cast<const ce::IP_ADAPTER_INFO*>(info.data())->Next;
  ASSERT_NE(eth2->IpAddressList.Next, nullptr);
  EXPECT_STREQ(eth2->IpAddressList.Next->IpAddress.String, "10.8.0.7");
}

TEST_F(Network, RenewAsksOnlyDhcpAdapters) {
  auto map = [](ce::ULONG index, const std::wstring& name) {
    ce::IP_ADAPTER_INDEX_MAP m{};
    m.Index = index;
    // The name is truncated to leave the last element as the zero from the `{}` initialization, so
    // it always ends in a NUL.
    name.copy(m.Name, ce::MAX_ADAPTER_NAME - 1);
    return m;
  };
  struct Case {
    ce::IP_ADAPTER_INDEX_MAP adapter;
    ce::DWORD result;
  } cases[] = {
      {map(2, L"eth2"), 0},
      {map(1, L"DM9CE1"), ce::ERROR_INVALID_FUNCTION},
      {map(2, L"DM9CE1"), ce::ERROR_INVALID_PARAMETER},
      {map(9, L"ETH2"), ce::ERROR_INVALID_PARAMETER},
  };
  for (auto& c : cases) EXPECT_EQ(ce::IpRenewAddress(&c.adapter), c.result);
  EXPECT_EQ(ce::IpRenewAddress(nullptr), ce::ERROR_INVALID_PARAMETER);
  std::string log = ce::testing::ReadHostFile(panel_.root() + "/dev/log/IPHLP.log");
  // rfind from position 0 checks that the log begins with this line, so the first renew is logged
  // with the name as it was passed.
  EXPECT_EQ(log.rfind("renew 2 eth2 -> 0\n", 0), 0u) << log;
}

TEST(AddressText, InetAddrAndInetNtoa) {
  struct Case {
    const char* text;
    std::vector<ce::BYTE> bytes;  // empty: INADDR_NONE
  } cases[] = {
      {"192.168.1.10", {192, 168, 1, 10}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"10.1", {10, 0, 0, 1}},
      {"0x7f.1", {127, 0, 0, 1}},
      {"010.0.0.1", {8, 0, 0, 1}},
      {"1.2.3.4 ", {1, 2, 3, 4}},
      {"1.2.65535", {1, 2, 255, 255}},
      {"1.2.3.256", {}},
      {"1.2.3.4.5", {}},
      {"1..3.4", {}},
      {"1.2.3.", {}},
      {"08.1.1.1", {}},
      {"abc", {}},
      {"", {}},
      {"4294967296", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ce::ULONG address = ce::inet_addr(c.text);
    if (c.bytes.empty()) {
      EXPECT_EQ(address, ce::INADDR_NONE);
    } else {
      // inet_addr's result holds the parts in memory in their written order, so it is compared
      // bytewise with the expected list.
      EXPECT_EQ(std::memcmp(&address, c.bytes.data(), 4), 0);
    }
  }
  // A null string also gives INADDR_NONE.
  EXPECT_EQ(ce::inet_addr(nullptr), ce::INADDR_NONE);
  ce::in_addr a{};
  a.S_un.S_addr = ce::inet_addr("169.254.0.1");
  EXPECT_STREQ(ce::inet_ntoa(a), "169.254.0.1");
}

}  // namespace
