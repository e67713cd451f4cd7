// The IP helper: adapters bound to TCP/IP with their settings from HKLM
// "Comm\<adapter>\Parms\TcpIp", and addresses added until the next boot (records of run/ndis).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ce/network.h"
#include "devices/misc/DeviceRecords.h"
#include "devices/misc/Ndis.h"
#include "devices/misc/RegRead.h"
#include "host/fs.h"

namespace ce {
namespace {

// One address of an adapter, as dotted text. `added` is true only for addresses taken from the run
// table rather than the registry; GetIpAddrTable gives those rows a `wType` of 0.
struct Address {
  std::string ip;
  std::string mask;
  bool added = false;
};

// An address that AddIPAddress saved. Its context is one past the highest context already saved
// and is never below 0x100, so sorting by context gives the order of adding. The adapter is
// matched to NDIS names without regard to case.
struct AddedAddress {
  std::wstring adapter;
  std::string ip;
  std::string mask;
  ULONG context = 0;
};

// `index` is the adapter's position in NdisAdapters plus one. Adapters not bound to TCP/IP still
// use up a position, so the indexes handed out can have gaps.
struct IpAdapter {
  detail::NdisAdapter ndis;
  DWORD index = 0;
  bool dhcp = false;
  std::vector<Address> addresses;
  std::string gateway;
  std::string dhcpServer;
};

// Each wide character below 0x100 becomes the byte of the same value, and every other character
// becomes '?'; for example L"é" (0xE9) becomes the single byte 0xE9, not UTF-8.
std::string Narrow(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

// One record per address, "address-<context>": adapter, address and mask. Call with the table's lock.
constexpr const char* kAddressPrefix = host::PanelPaths::kAddedAddress;

// Reads every entry whose name begins with the prefix. Entries with no numeric "context" are
// skipped, and a missing ip or mask becomes empty text.
std::vector<AddedAddress> LoadAdded(const Panel& panel) {
  std::vector<AddedAddress> added;
  for (const auto& entry : detail::NdisTable(panel).List()) {
    if (entry.name.rfind(kAddressPrefix, 0) != 0) continue;
    auto record = host::Record::Parse(entry.bytes);
    auto context = record.Number("context");
    if (!context) continue;
    added.push_back({record.Text("adapter"), record.Get("ip").value_or(""), record.Get("mask").value_or(""),
                     static_cast<ULONG>(*context)});
  }
  // Sorting by context restores the order of adding, whatever order List returns the entries in.
  std::sort(added.begin(), added.end(), [](const auto& x, const auto& y) { return x.context < y.context; });
  return added;
}

// Stores the record under the prefix followed by the decimal context; for example, context 256 is
// stored under the prefix plus "256". Replace overwrites any entry with the same name.
bool SaveAdded(const Panel& panel, const AddedAddress& a) {
  host::Record record;
  record.SetText("adapter", a.adapter).Set("ip", a.ip).Set("mask", a.mask).Set("context", a.context);
  return detail::NdisTable(panel).Replace(kAddressPrefix + std::to_string(a.context), record.Encode());
}

// An empty binding list means the adapter binds to every protocol, so it counts as bound.
// Otherwise some entry must equal "TCPIP", compared without case.
bool BoundToTcpIp(const detail::NdisAdapter& a) {
  if (a.bindings.empty()) return true;
  return std::any_of(a.bindings.begin(), a.bindings.end(),
                     [](const auto& b) { return detail::EqualsNoCase(b, L"TCPIP"); });
}

// Returns the first string of a REG_SZ or REG_MULTI_SZ value, narrowed. It returns empty text when
// the value is missing, has another type, or holds no strings.
std::string First(const std::wstring& key, const wchar_t* value) {
  auto list = detail::ReadRegStrings(HKEY_LOCAL_MACHINE, key, value);
  return list && !list->empty() ? Narrow(list->front()) : std::string();
}

void AddPairs(std::vector<Address>& to, const std::wstring& key, const wchar_t* ips, const wchar_t* masks) {
  auto addresses = detail::ReadRegStrings(HKEY_LOCAL_MACHINE, key, ips).value_or(std::vector<std::wstring>{});
  auto maskList = detail::ReadRegStrings(HKEY_LOCAL_MACHINE, key, masks).value_or(std::vector<std::wstring>{});
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (addresses[i].empty()) continue;
    to.push_back({Narrow(addresses[i]), i < maskList.size() ? Narrow(maskList[i]) : "0.0.0.0", false});
  }
}

// Builds the TCP/IP view of each bound adapter. DHCP adapters read the Dhcp* values, and the
// others read the static address lists and gateway. The added addresses are loaded once, under a
// shared lock that is released before NdisAdapters takes the table's lock itself.
std::vector<IpAdapter> IpAdapters(const Panel& panel) {
  std::vector<IpAdapter> result;
  std::vector<AddedAddress> added;
  {
    auto lock = detail::NdisTable(panel).Lock(host::LockKind::Shared);
    added = LoadAdded(panel);
  }
  auto adapters = detail::NdisAdapters(panel);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (!BoundToTcpIp(adapters[i])) continue;
    IpAdapter a;
    a.ndis = adapters[i];
    a.index = static_cast<DWORD>(i + 1);
    std::wstring key = L"Comm\\" + a.ndis.name + L"\\Parms\\TcpIp";
    a.dhcp = detail::ReadRegDword(HKEY_LOCAL_MACHINE, key, L"EnableDHCP").value_or(0) != 0;
    if (a.dhcp) {
      AddPairs(a.addresses, key, L"DhcpIPAddress", L"DhcpSubnetMask");
      a.gateway = First(key, L"DhcpDefaultGateway");
      a.dhcpServer = First(key, L"DhcpServer");
    } else {
      AddPairs(a.addresses, key, L"IpAddress", L"Subnetmask");
      AddPairs(a.addresses, key, L"AdditionalIpAddress", L"AdditionalSubnetmask");
      a.gateway = First(key, L"DefaultGateway");
    }
    // Added addresses go after the registry ones, so the first address of an adapter comes from
    // the registry whenever it has any.
    for (const auto& extra : added)
      if (detail::EqualsNoCase(extra.adapter, a.ndis.name)) a.addresses.push_back({extra.ip, extra.mask, true});
    result.push_back(std::move(a));
  }
  return result;
}

// Copies at most N-1 bytes and always ends with a NUL. With N = 16, a 20-character text keeps its
// first 15 characters.
template <std::size_t N>
void CopyText(char (&to)[N], const std::string& text) {
  std::size_t n = std::min(text.size(), N - 1);
  std::memcpy(to, text.data(), n);
  to[n] = '\0';
}

void FillAddress(IP_ADDR_STRING& node, const std::string& ip, const std::string& mask) {
  CopyText(node.IpAddress.String, ip);
  CopyText(node.IpMask.String, mask);
}

// Writes nothing when there is no current panel.
void AppendLog(const std::string& line) {
  if (!Panel::HasCurrent()) return;
  host::AppendToFile(detail::PathsOf(Panel::Current()).DeviceLog("IPHLP"), line + "\n");
}

}  // namespace

// Uses the usual two-call size protocol. The buffer holds the adapter records back to back,
// followed by one extra IP_ADDR_STRING for each address beyond an adapter's first. For example,
// two adapters with 3 and 1 addresses need 2 records plus 2 nodes.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (auto fault = detail::TakeFault("GetAdaptersInfo")) return *fault;
  auto adapters = IpAdapters(Panel::Current());
  if (adapters.empty()) return ERROR_NO_DATA;
  std::size_t extraNodes = 0;
  for (const auto& a : adapters)
    if (a.addresses.size() > 1) extraNodes += a.addresses.size() - 1;
  std::size_t needed = adapters.size() * sizeof(IP_ADAPTER_INFO) + extraNodes * sizeof(IP_ADDR_STRING);
  if (!info || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_BUFFER_OVERFLOW;
  }
  // Zeroing the whole buffer leaves every unused Next pointer null and every unset string empty.
  std::memset(static_cast<void*>(info), 0, needed);
  // The node area starts right after the last adapter record. `extra` walks through it across all
  // adapters.
  auto* extra = reinterpret_cast<IP_ADDR_STRING*>(reinterpret_cast<BYTE*>(info) + adapters.size() * sizeof(IP_ADAPTER_INFO));
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const auto& a = adapters[i];
    IP_ADAPTER_INFO& record = info[i];
    record.Next = i + 1 < adapters.size() ? &info[i + 1] : nullptr;
    record.ComboIndex = a.index;
    CopyText(record.AdapterName, Narrow(a.ndis.name));
    CopyText(record.Description, Narrow(a.ndis.description));
    record.AddressLength = static_cast<UINT>(std::min<std::size_t>(a.ndis.mac.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    if (record.AddressLength) std::memcpy(record.Address, a.ndis.mac.data(), record.AddressLength);
    record.Index = a.index;
    record.Type = MIB_IF_TYPE_ETHERNET;
    record.DhcpEnabled = a.dhcp ? 1 : 0;
    if (a.addresses.empty()) {
      FillAddress(record.IpAddressList, "0.0.0.0", "0.0.0.0");
    } else {
      FillAddress(record.IpAddressList, a.addresses[0].ip, a.addresses[0].mask);
      IP_ADDR_STRING* last = &record.IpAddressList;
      for (std::size_t k = 1; k < a.addresses.size(); ++k) {
        FillAddress(*extra, a.addresses[k].ip, a.addresses[k].mask);
        last->Next = extra;
        last = extra++;
      }
    }
    FillAddress(record.GatewayList, a.gateway.empty() ? "0.0.0.0" : a.gateway, "");
    FillAddress(record.DhcpServer, a.dhcpServer, "");
  }
  return NO_ERROR;
}

DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order) {
  if (!size) return ERROR_INVALID_PARAMETER;
  if (auto fault = detail::TakeFault("GetIpAddrTable")) return *fault;
  std::vector<MIB_IPADDRROW> rows;
  for (const auto& a : IpAdapters(Panel::Current())) {
    for (const auto& address : a.addresses) {
      ULONG ip = inet_addr(address.ip.c_str());
      if (ip == INADDR_NONE || ip == 0) continue;  // no address (yet)
      MIB_IPADDRROW row{};
      row.dwAddr = ip;
      row.dwIndex = a.index;
      ULONG mask = inet_addr(address.mask.c_str());
      row.dwMask = mask == INADDR_NONE && address.mask != "255.255.255.255" ? 0 : mask;
      row.dwBCastAddr = 1;
      row.dwReasmSize = 0xFFFF;
      // Registry addresses are marked primary, and also dynamic on DHCP adapters. Added addresses
      // get 0.
      row.wType = address.added ? 0 : static_cast<WORD>(MIB_IPADDR_PRIMARY | (a.dhcp ? MIB_IPADDR_DYNAMIC : 0));
      rows.push_back(row);
    }
  }
  if (order)
    std::stable_sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
      return std::memcmp(&x.dwAddr, &y.dwAddr, 4) < 0;  // network order compares byte by byte
    });
  // The size is 4 bytes for dwNumEntries plus the rows. *size is changed only when the buffer is
  // too small.
  std::size_t needed = 4 + rows.size() * sizeof(MIB_IPADDRROW);
  if (!table || *size < needed) {
    *size = static_cast<ULONG>(needed);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  table->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty()) std::memcpy(table->table, rows.data(), rows.size() * sizeof(MIB_IPADDRROW));
  return NO_ERROR;
}

// Rejects 0 and INADDR_NONE, an index that matches no bound adapter, and an address that the
// adapter already has from either source. The new context is one past the highest saved context
// and never below 0x100; for example, with 0x100 and 0x102 saved, it is 0x103. Both output values
// receive that context.
DWORD AddIPAddress(IPAddr address, IPMask mask, DWORD ifIndex, ULONG* nteContext, ULONG* nteInstance) {
  if (auto fault = detail::TakeFault("AddIPAddress")) return *fault;
  auto& panel = Panel::Current();
  if (address == 0 || address == INADDR_NONE) return ERROR_INVALID_PARAMETER;
  auto adapters = IpAdapters(panel);
  auto it = std::find_if(adapters.begin(), adapters.end(), [&](const auto& a) { return a.index == ifIndex; });
  if (it == adapters.end()) return ERROR_INVALID_PARAMETER;
  in_addr ia{};
  ia.S_un.S_addr = address;
  // inet_ntoa returns one thread-local buffer, so the address must be copied out before the call
  // for the mask overwrites that buffer.
  std::string ip = inet_ntoa(ia);
  ia.S_un.S_addr = mask;
  std::string maskText = inet_ntoa(ia);
  for (const auto& a : it->addresses)
    if (inet_addr(a.ip.c_str()) == address) return ERROR_OBJECT_ALREADY_EXISTS;
  // The exclusive lock covers reading the highest context and saving the new record, so no other
  // caller can take the same context in between.
  auto lock = detail::NdisTable(panel).Lock();
  ULONG context = 0x100;
  for (const auto& a : LoadAdded(panel)) context = std::max(context, a.context + 1);
  SaveAdded(panel, {it->ndis.name, ip, maskText, context});
  if (nteContext) *nteContext = context;
  if (nteInstance) *nteInstance = context;
  AppendLog("add " + std::to_string(ifIndex) + " " + ip + " " + maskText + " -> 0");
  return NO_ERROR;
}

// Finds the adapter by index. If a name is given, it must also match that adapter's name cut to
// MAX_ADAPTER_NAME-1 characters, compared without case; an empty name matches any adapter. Returns
// NO_ERROR for a DHCP adapter, ERROR_INVALID_FUNCTION for a static one, and
// ERROR_INVALID_PARAMETER otherwise. Every outcome after the fault check is logged.
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo) {
  if (!adapterInfo) return ERROR_INVALID_PARAMETER;
  if (auto fault = detail::TakeFault("IpRenewAddress")) return *fault;
  // Reads the caller's name only up to its first NUL, and never past MAX_ADAPTER_NAME characters.
  std::wstring name(adapterInfo->Name, std::find(adapterInfo->Name, adapterInfo->Name + MAX_ADAPTER_NAME, L'\0'));
  DWORD error = ERROR_INVALID_PARAMETER;
  for (const auto& a : IpAdapters(Panel::Current())) {
    if (a.index != adapterInfo->Index) continue;
    // The caller's field holds at most MAX_ADAPTER_NAME - 1 characters of the name.
    std::wstring field = a.ndis.name.substr(0, MAX_ADAPTER_NAME - 1);
    if (!name.empty() && !detail::EqualsNoCase(name, field)) break;
    error = a.dhcp ? NO_ERROR : ERROR_INVALID_FUNCTION;
    break;
  }
  AppendLog("renew " + std::to_string(adapterInfo->Index) + " " + detail::ToUtf8(name) + " -> " +
            std::to_string(error));
  return error;
}

}  // namespace ce
