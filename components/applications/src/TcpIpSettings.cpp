/*
 * Reads and writes an adapter's TCP/IP settings under the HKLM key that TcpIpKeyPath gives. Read
 * first resets the object, then stops after the DHCP flag when DHCP is on. Otherwise it takes the
 * main address and mask, the additional pairs, the gateway and up to two DNS servers, accepting
 * REG_SZ or REG_MULTI_SZ for most values. Write stores the main pair and the remaining pairs as
 * separate multi-string values, and ToString renders the settings as text.
 */
#include "applications/TcpIpSettings.h"

#include "OrvaUtils/KeyHandle.h"
#include "applications/VpnNetwork.h"

namespace repository {

namespace reg = OrvaUtils::Registry;

namespace {

const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;

// A REG_MULTI_SZ value gives its entries, a REG_SZ value one entry.
std::vector<std::wstring> ReadStringOrMultiString(ce::HKEY key, const std::wstring& name) {
  std::vector<std::uint8_t> buffer;
  ce::DWORD size = 0, type = 0;
  // Only the type is used from this query; the buffer is discarded.
  reg::QueryValue(key, name, buffer, size, type);
  std::vector<std::wstring> out;
  if (type == ce::REG_MULTI_SZ) {
    reg::GetMultiString(key, name, out);
  } else {
    std::wstring text;
    reg::GetString(key, name, text);
    out.push_back(text);
  }
  return out;
}

bool Has(const std::wstring& path, const wchar_t* name) { return reg::ValueExists(kLm, path, name); }

}  // namespace

void TcpIpSettings::Read(const std::wstring& adapter) {
  *this = TcpIpSettings();
  const std::wstring path = TcpIpKeyPath(adapter);
  reg::KeyHandle key(kLm, path);
  ce::DWORD dhcp = 0;
  reg::GetDword(key, L"EnableDHCP", dhcp);
  // Any nonzero value counts as enabled.
  dhcpEnabled = dhcp != 0;
  // With DHCP on, the static values in the key are not read, so addresses, gateway and DNS stay
  // empty.
  if (dhcpEnabled) return;

  // Both values must exist, and only the first entry of each is kept.
  if (Has(path, L"IpAddress") && Has(path, L"Subnetmask")) {
    const std::vector<std::wstring> ip = ReadStringOrMultiString(key, L"IpAddress");
    const std::vector<std::wstring> mask = ReadStringOrMultiString(key, L"Subnetmask");
    if (!ip.empty() && !mask.empty()) addresses.emplace_back(ip.front(), mask.front());
  }
  if (Has(path, L"AdditionalIpAddress")) {
    std::vector<std::wstring> ips, masks;
    reg::GetMultiString(key, L"AdditionalIpAddress", ips);
    reg::GetMultiString(key, L"AdditionalSubnetmask", masks);
    // Example: two additional addresses but one mask throws. By then the object may already hold
    // the main pair.
    if (ips.size() != masks.size()) throw OrvaUtils::Exception(L"Ip amount is not equals to mask amount");
    for (std::size_t i = 0; i < ips.size(); ++i) addresses.emplace_back(ips[i], masks[i]);
  }
  if (Has(path, L"DefaultGateway")) {
    const std::vector<std::wstring> gateway = ReadStringOrMultiString(key, L"DefaultGateway");
    if (!gateway.empty()) defaultGateway = gateway.front();
  }
  if (Has(path, L"DNS")) {
    const std::vector<std::wstring> dns = ReadStringOrMultiString(key, L"DNS");
    // The first entry is the primary server and the second the secondary; further entries are
    // ignored.
    if (!dns.empty()) primaryDns = dns[0];
    if (dns.size() >= 2) secondaryDns = dns[1];
  }
}

void TcpIpSettings::Write(const std::wstring& adapter) const {
  reg::KeyHandle key(kLm, TcpIpKeyPath(adapter));
  // Write never clears anything: with DHCP on, it still writes the static values the object holds.
  reg::SetDword(key, L"EnableDHCP", dhcpEnabled ? 1 : 0);
  std::vector<std::wstring> ips, masks;
  // Index 0 is the main address, so the additional lists start at 1. Three pairs write pair 0 as
  // the main one and pairs 1 and 2 as additional.
  for (std::size_t i = 1; i < addresses.size(); ++i) {
    ips.push_back(addresses[i].first);
    masks.push_back(addresses[i].second);
  }
  // With no addresses, IpAddress and Subnetmask keep their old values while the additional lists
  // are written empty.
  if (!addresses.empty()) {
    reg::SetMultiString(key, L"IpAddress", {addresses.front().first});
    reg::SetMultiString(key, L"Subnetmask", {addresses.front().second});
  }
  reg::SetMultiString(key, L"AdditionalIpAddress", ips);
  reg::SetMultiString(key, L"AdditionalSubnetmask", masks);
  reg::SetMultiString(key, L"DefaultGateway", {defaultGateway});
  // Two entries are always written, even when the secondary server is empty.
  reg::SetMultiString(key, L"DNS", {primaryDns, secondaryDns});
}

std::wstring TcpIpSettings::ToString() const {
  std::wstring text = L"DHCPenabled: " + std::wstring(dhcpEnabled ? L"true" : L"false") + L"\n";
  if (dhcpEnabled) return text;
  text += L"Static IP Addresses:";
  for (const auto& [address, mask] : addresses)
    if (!address.empty()) text += L" (ip: " + address + L" mask: " + mask + L")";
  text += L"\nGateway IP Addresses:" + defaultGateway + L"\n";
  text += L"DNS IP Addresses:" + primaryDns + L" " + secondaryDns + L"\n";
  return text;
}

}  // namespace repository
