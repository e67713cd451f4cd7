// Queries of the panel's network adapters: names and bound protocols ("NDS0:"), permanent MAC
// addresses ("UIO1:") and the IP configuration of one adapter (IP helper). Every function answers
// 0 (or a count) on success and -1 on failure, and none throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ce/network.h"
#include "ce/types.h"

namespace OrvaUtils {

using MacAddress = std::array<std::uint8_t, 6>;

struct IpAddressEntry {
  std::wstring address;  // dotted text
  std::wstring mask;
};

struct AdapterInfo {
  std::wstring name;
  std::uint32_t index = 0;  // interface index
  bool dhcpEnabled = false;
  std::vector<IpAddressEntry> addresses;  // in the IP helper's order
};

// On an open "NDS0:": appends the adapter names in the device's order; the number of names, or -1.
int ReadAdapterNames(ce::HANDLE ndis, std::vector<std::wstring>& names);
// On an open "NDS0:": appends the protocols bound to the adapter; their number, or -1.
int ReadAdapterBindings(ce::HANDLE ndis, std::vector<std::wstring>& protocols, const std::wstring& adapter);
// On an open "UIO1:": the adapter's permanent MAC address; false leaves mac unchanged.
bool QueryPermanentAddress(ce::HANDLE uio, const std::wstring& adapter, MacAddress& mac);

int GetAdapterNames(std::vector<std::wstring>& names);
int GetAdapterBindings(std::vector<std::wstring>& protocols, const std::wstring& adapter);

// Appends the permanent MAC of every adapter whose query succeeds, in adapter order. -1 only when the
// adapter names cannot be read; no "UIO1:" gives 0 and nothing appended.
int GetMacAddresses(std::vector<MacAddress>& macs);
// -1 when "UIO1:" cannot be opened or the adapter has no permanent address (mac unchanged).
int GetMacAddress(MacAddress& mac, const std::wstring& adapter);
// The addresses one after the other, 6 bytes each, as long as a whole one fits; bytes written or -1.
int CopyMacAddresses(std::uint8_t* area, std::size_t size);
// Whether some adapter's MAC begins with these 3 bytes; false when the addresses cannot be read.
bool HasMacAddressPrefix(const std::array<std::uint8_t, 3>& prefix);

// The address/mask texts of an IP helper address list, in list order.
void CopyAddressList(const ce::IP_ADDR_STRING* list, std::vector<IpAddressEntry>& out);
// The adapter found without regard to case; out.name is the name as given. 0 or -1.
int GetAdapterInfo(AdapterInfo& out, const std::wstring& adapter);
// First address in 169.254.0.0 with the mask exactly "255.255.0.0".
bool IsAutoIpAddress(const AdapterInfo& info);
bool IsDhcpAutoIpAddress(const AdapterInfo& info);
// Asks DHCP again for the adapter's lease. 0 or -1.
int RenewIpAddress(const AdapterInfo& info);
int GetFirstIpAddress(std::wstring& address, const std::wstring& adapter);
// Every address of the address table on the adapter's interface. 0 or -1.
int GetIpAddresses(std::set<std::wstring>& addresses, std::uint32_t& index, const std::wstring& adapter);

// The address in network byte order; INADDR_NONE for text that is no address (characters outside
// ASCII included, rather than being cut down to one that might be).
ce::ULONG ParseIpAddress(const std::wstring& text);
// The IP helper's result; 87 without asking it when either text is no address.
ce::DWORD AddIpAddress(const std::wstring& address, const std::wstring& mask, std::uint32_t index);

}  // namespace OrvaUtils
