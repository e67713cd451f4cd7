/*
 * Backs up and restores the registry configuration of network adapters. Backup keeps the present
 * adapters that have a saved binding and adds the filter's registered "ETH\" adapters. It copies
 * their Comm values (leaving out instance and DHCP lease values), their miniport driver keys, the
 * VPN filter, the filter driver, the modem init value and the user's adapter name mappings, then
 * writes the adapter list and driver list into the component XML. DeclareArea and Restore read
 * those lists back into adapters_ and drivers_ before anything else uses them. Restore then clears
 * old state according to the stored component version, restores the tree, and cleans up what the
 * stored lists do not name.
 */
#include "system/OSConfigurationNetworkAdapters.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>

#include <tinyxml2.h>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "OrvaUtils/StringUtils.h"
#include "RegistrySupport.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"
#include "system/TxaMacCodec.h"

namespace repository {

namespace reg = OrvaUtils::Registry;
using system::FullPath;

namespace {

const ce::HKEY kAdaptersLm = ce::HKEY_LOCAL_MACHINE;
const ce::HKEY kAdaptersCu = ce::HKEY_CURRENT_USER;

const wchar_t* const kEth = L"Comm\\ETH";
const wchar_t* const kEthPrefix = L"ETH\\";
const wchar_t* const kVpnFilter = L"Comm\\TESSARYNVPN";
const wchar_t* const kVpnFilterBinding = L"TESSARYNVPN";
const wchar_t* const kFilterDriver = L"Drivers\\BuiltIn\\OTFD";
const wchar_t* const kFilterDriverName = L"OTFD";
const wchar_t* const kModemInit = L"Drivers\\Unimodem\\Init";
const wchar_t* const kMappings = L"Comm\\AdapterNameMappings";
const wchar_t* const kBridgeAdapter = L"MBRIDGE1";
const wchar_t* const kBridgeTcpIp = L"Comm\\MBRIDGE1\\Parms\\TcpIp";
const wchar_t* const kBridge = L"Comm\\MBridge";
const wchar_t* const kTxaAdapter = L"TXA1";
const wchar_t* const kTxa = L"Comm\\TXA";
const wchar_t* const kTxaLinkage = L"Comm\\TXA\\Linkage";
const wchar_t* const kTxaInstance = L"Comm\\TXA1";
const wchar_t* const kTxaParms = L"Comm\\TXA1\\Parms";

// Bindings that make an adapter worth saving (exact names).
const wchar_t* const kSavedBindings[] = {L"TESSARYNVPN", L"MBRIDGE", L"TCPIP"};

// Values left out; both tables are kept sorted without regard to case for the binary search.
const wchar_t* const kParmsExcluded[] = {L"NetCfgInstanceId", L"NetLuidIndex"};
const wchar_t* const kLeaseExcluded[] = {
    L"DhcpDefaultGateway", L"DhcpDNS",           L"DhcpIPAddress",     L"DhcpServer",
    L"DhcpSubnetMask",     L"DhcpWINS",          L"Domain",            L"Lease",
    L"LeaseObtainedHigh",  L"LeaseObtainedLow",  L"LeaseTerminatesTime", L"T1",
    L"T2"};

using NameTable = std::span<const wchar_t* const>;

// An empty table always gives false; a name added to either table out of case-insensitive order
// can be missed by the search.
bool Excluded(NameTable table, const std::wstring& name) {
  return std::binary_search(table.begin(), table.end(), name, OrvaUtils::CStringILess{});
}

// The match against kSavedBindings is exact and case-sensitive, and an adapter with no bindings at
// all is dropped.
bool WorthSaving(const std::wstring& adapter) {
  std::vector<std::wstring> bindings;
  OrvaUtils::GetAdapterBindings(bindings, adapter);
  return std::any_of(bindings.begin(), bindings.end(), [](const std::wstring& b) {
    return std::find(std::begin(kSavedBindings), std::end(kSavedBindings), b) != std::end(kSavedBindings);
  });
}

// Only the first sub-key in enumeration order is returned; a missing key and a key with no
// sub-keys both give nullopt.
std::optional<std::wstring> FirstSubKey(const std::wstring& path) {
  if (!reg::KeyExists(kAdaptersLm, path)) return std::nullopt;
  reg::KeyHandle key(kAdaptersLm, path);
  reg::SubKeyEnumerator e(key);
  if (!e.HasNext()) return std::nullopt;
  return e.Next();
}

// The filter's virtual adapters as the registry describes them: "ETH\" and the path below
// "Comm\ETH" down to the key that holds "Parms" (or has no sub-key).
void AddRegisteredEthAdapters(std::vector<std::wstring>& adapters) {
  if (!reg::KeyExists(kAdaptersLm, kEth)) return;
  std::vector<std::wstring> roots;
  {
    reg::KeyHandle eth(kAdaptersLm, kEth);
    for (reg::SubKeyEnumerator e(eth); e.HasNext();) roots.push_back(e.Next());
  }
  for (const std::wstring& root : roots) {
    std::wstring path = root;
    // Only the first sub-key is followed at each level; for Comm\ETH\X\Y\Parms the walk stops at Y
    // and the name becomes "ETH\X\Y".
    for (auto next = FirstSubKey(std::wstring(kEth) + L"\\" + path); next && *next != L"Parms";
         next = FirstSubKey(std::wstring(kEth) + L"\\" + path))
      path += L"\\" + *next;
    const std::wstring name = kEthPrefix + path;
    // Adapters already taken from the present list are not added twice; the comparison is exact.
    if (std::find(adapters.begin(), adapters.end(), name) == adapters.end()) adapters.push_back(name);
  }
}

// Every value of the key but the excluded ones; a key that cannot be opened fails the backup.
void CopyValues(ComponentRegistry& registry, const std::wstring& path, NameTable excluded = {}) {
  std::vector<std::wstring> names;
  {
    reg::KeyHandle key(kAdaptersLm, path);
    for (reg::ValueNameEnumerator e(key); e.HasNext();) names.push_back(e.Next());
  }
  for (const std::wstring& name : names)
    if (!Excluded(excluded, name)) registry.AddValue(FullPath(kAdaptersLm, path), name);
}

// The miniport driver of an adapter "<driver><digit>": its "Linkage\Route" names the adapter first.
std::optional<std::wstring> MiniportDriver(const std::wstring& adapter) {
  // Only the last digit is removed: "PCI1" looks up Comm\PCI\Linkage and "NE210" looks up
  // Comm\NE21\Linkage. The first Route entry must equal the adapter without regard to case.
  if (adapter.size() < 2 || adapter.back() < L'0' || adapter.back() > L'9') return std::nullopt;
  const std::wstring driver = adapter.substr(0, adapter.size() - 1);
  try {
    const std::wstring linkage = L"Comm\\" + driver + L"\\Linkage";
    if (!reg::KeyExists(kAdaptersLm, linkage)) return std::nullopt;
    reg::KeyHandle key(kAdaptersLm, linkage);
    std::vector<std::wstring> route;
    reg::GetMultiString(key, L"Route", route);
    if (!route.empty() && OrvaUtils::EqualsNoCase(route.front(), adapter)) return driver;
  } catch (const OrvaUtils::Exception&) {
    // unreadable: not a driver
  }
  return std::nullopt;
}

void DeleteKeyIfPresent(ce::HKEY root, const std::wstring& path) {
  if (reg::KeyExists(root, path)) reg::DeleteKeyTree(root, path);
}

void DeleteValuesIfPresent(const std::wstring& path, std::initializer_list<const wchar_t*> names) {
  if (!reg::KeyExists(kAdaptersLm, path)) return;
  reg::KeyHandle key(kAdaptersLm, path);
  for (const wchar_t* name : names)
    if (reg::ValueExists(kAdaptersLm, path, name)) reg::DeleteValue(key, name);
}

bool StartsWithEthPrefix(const std::wstring& name) {
  const std::wstring prefix = kEthPrefix;
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::wstring> PresentAdapters() {
  std::vector<std::wstring> present;
  OrvaUtils::GetAdapterNames(present);
  return present;
}

// Empties the extra addresses of MBRIDGE1, removes ProtocolsToBindTo from each member's Parms, and
// only then empties the Bind list, because the members are read from that list.
void DissolveBridge() {
  if (reg::KeyExists(kAdaptersLm, kBridgeTcpIp)) {
    reg::KeyHandle tcpip(kAdaptersLm, kBridgeTcpIp);
    reg::SetMultiString(tcpip, L"AdditionalIpAddress", {});
    reg::SetMultiString(tcpip, L"AdditionalSubnetmask", {});
  }
  if (!reg::ValueExists(kAdaptersLm, kBridge, L"Bind")) return;
  reg::KeyHandle bridge(kAdaptersLm, kBridge);
  std::vector<std::wstring> members;
  reg::GetMultiString(bridge, L"Bind", members);
  for (const std::wstring& member : members)
    DeleteValuesIfPresent(L"Comm\\" + member + L"\\Parms", {L"ProtocolsToBindTo"});
  reg::SetMultiString(bridge, L"Bind", {});
}

// NDIS no longer loads the adapter without these values; the keys and the stored MAC stay.
void UnregisterTxa() {
  DeleteValuesIfPresent(kTxa, {L"ImagePath", L"Group", L"DisplayName"});
  DeleteValuesIfPresent(kTxaLinkage, {L"Route"});
  DeleteValuesIfPresent(kTxaInstance, {L"ImagePath", L"Group", L"DisplayName"});
}

// An address this component generated (fourth byte 0-7) is kept; one that cannot be read too. A
// value that can be read but is no identity of ours has no address to keep, so it is replaced.
bool StoredMacNeedsReplacing() {
  std::vector<std::uint8_t> data;
  try {
    reg::KeyHandle parms(kAdaptersLm, kTxaParms);
    reg::GetBinary(parms, L"Data", data);
  } catch (...) {
    return false;
  }
  OrvaUtils::MacAddress mac{};
  if (!TxaMacCodec::Decode(data.data(), data.size(), mac)) return true;
  return (mac[3] & 0xF8) != 0;
}

// Failures are logged and not rethrown, so the rest of the restore goes on without a new address.
void StoreNewTxaMac() {
  try {
    OrvaUtils::MacAddress mac{};
    GenerateTxaMac(mac);
    TxaMacCodec::Bytes data{};
    TxaMacCodec::Encode(mac, data);
    reg::KeyHandle parms(kAdaptersLm, kTxaParms, 0);
    reg::SetBinary(parms, L"Data", std::vector<std::uint8_t>(data.begin(), data.end()));
  } catch (const OrvaUtils::Exception& e) {
    system::Log(2, L"Network adapters: no new TXA1 address: " + e.GetMessage());
  } catch (...) {
    system::Log(2, L"Network adapters: no new TXA1 address");
  }
}

// out is cleared first, so a missing component or list leaves it empty. An item without "Name"
// throws and leaves out holding the names read before it.
void ReadNames(tinyxml2::XMLElement* component, const char* list, const char* item, std::vector<std::wstring>& out) {
  out.clear();
  tinyxml2::XMLElement* parent = component ? component->FirstChildElement(list) : nullptr;
  if (parent == nullptr) return;
  for (auto* e = parent->FirstChildElement(item); e != nullptr; e = e->NextSiblingElement(item)) {
    const char* name = e->Attribute("Name");
    if (name == nullptr) throw OSConfigurationNetworkAdaptersException(L"'Name' attribute is required");
    out.push_back(OrvaUtils::Utf8ToWide(name));
  }
}

}  // namespace

// The first entry covers the whole Comm tree, which holds adapters, miniport drivers, bridge, VPN
// filter and TXA keys alike.
const std::vector<OSConfigurationNetworkAdapters::RegistryArea>& OSConfigurationNetworkAdapters::RestoreArea() {
  static const std::vector<RegistryArea> area = {
      {kAdaptersLm, L"Comm"},  // adapters, miniport drivers, bridge, VPN filter, virtual adapter
      {kAdaptersLm, kFilterDriver},
      {kAdaptersLm, kModemInit},
      {kAdaptersCu, kMappings},
  };
  return area;
}

OSConfigurationNetworkAdapters::OSConfigurationNetworkAdapters(ComponentRepository& repository)
    : ComponentCommon(L"OSConfigurationNetworkAdapters", kVersion), repository_(&repository) {}

// adapters_ is rebuilt on every backup and later becomes the XML list that Restore compares
// against.
void OSConfigurationNetworkAdapters::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  adapters_.clear();
  OrvaUtils::GetAdapterNames(adapters_);
  std::erase_if(adapters_, [](const std::wstring& adapter) { return !WorthSaving(adapter); });
  // The ETH adapters are added after the filter, so they are saved whether or not WorthSaving
  // would accept them.
  AddRegisteredEthAdapters(adapters_);

  for (const std::wstring& adapter : adapters_) {
    const std::wstring key = L"Comm\\" + adapter;
    CopyValues(registry, key);
    CopyValues(registry, key + L"\\Parms", kParmsExcluded);
    CopyValues(registry, key + L"\\Parms\\TcpIp", kLeaseExcluded);
  }
  // Miniport keys are added only once the adapter list is complete, so ETH adapters are looked up
  // too.
  for (const std::wstring& adapter : adapters_)
    if (auto driver = MiniportDriver(adapter)) registry.AddKey(FullPath(kAdaptersLm, L"Comm\\" + *driver));

  // The "OTFD" driver entry follows the VPN filter key, not the filter driver key;
  // FilterDriverStored later reads this entry.
  const bool vpnFilter = reg::KeyExists(kAdaptersLm, kVpnFilter);
  if (vpnFilter) registry.AddKey(FullPath(kAdaptersLm, kVpnFilter));
  system::CopyKeyIfPresent(registry, kAdaptersLm, kFilterDriver);
  system::CopyValueIfPresent(registry, kAdaptersLm, kModemInit, L"4");
  system::CopyKeyIfPresent(registry, kAdaptersCu, kMappings);

  xml.SetComponentVersion(kVersion);
  tinyxml2::XMLElement* element = xml.GetElement();
  tinyxml2::XMLElement* list = element->InsertNewChildElement("NetworkAdapters");
  for (const std::wstring& adapter : adapters_)
    list->InsertNewChildElement("NetworkAdapter")->SetAttribute("Name", OrvaUtils::WideToUtf8(adapter).c_str());
  tinyxml2::XMLElement* drivers = element->InsertNewChildElement("Drivers");
  if (vpnFilter) drivers->InsertNewChildElement("Driver")->SetAttribute("Name", "OTFD");
}

void OSConfigurationNetworkAdapters::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  // The platform is checked before the system family, and the first mismatch found sets the value.
  if (!ComponentHelpers::IsSamePlatform(xml)) compatibility_ = 4;
  else if (!ComponentHelpers::IsSameSystemFamily(xml)) compatibility_ = 3;
  else compatibility_ = 0;
  displayName_ = L"Network configuration";
}

void OSConfigurationNetworkAdapters::DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml& xml) {
  // A local flag is used here, while Restore keeps its own flag in force_.
  bool force = false;
  ComponentHelpers::GetParameterBool(*this, L"Force", force);
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ReadStoredLists(xml);
  if (!force) {
    ComponentHelpers::CheckSamePlatform(xml);
    ComponentHelpers::CheckSameSystemFamily(xml);
  }
  for (const RegistryArea& key : RestoreArea()) area.Key(FullPath(key.root, key.path));
}

// Deletions come before RestoreAll so that the stored values are the ones left. The cleanup and
// the TXA1 address check run after it, against the restored registry.
void OSConfigurationNetworkAdapters::Restore(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  ComponentHelpers::GetParameterBool(*this, L"Force", force_);
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ReadStoredLists(xml);
  if (!force_) {
    ComponentHelpers::CheckSamePlatform(xml);
    ComponentHelpers::CheckSameSystemFamily(xml);
  }
  // From here on a registry failure ends the restore with what was done so far in place.
  const std::uint32_t stored = xml.GetComponentVersion();
  // Stored data older than version 2, 3 or 4 skips the steps gated on those versions.
  if (stored >= 3) DeleteKeyIfPresent(kAdaptersCu, kMappings);  // the stored mappings replace them
  if (stored >= 4) {
    UnbindVpnFilter();
    RemoveVpnFilter();
  }
  registry.RestoreAll();
  repository_->RequireReboot();
  if (stored >= 2) CleanUpAdaptersNotStored();
  RenewTxaMac(xml);
}

void OSConfigurationNetworkAdapters::ReadStoredLists(ComponentXml& xml) {
  tinyxml2::XMLElement* element = xml.GetElement();
  ReadNames(element, "NetworkAdapters", "NetworkAdapter", adapters_);
  ReadNames(element, "Drivers", "Driver", drivers_);
}

bool OSConfigurationNetworkAdapters::FilterDriverStored() const {
  // The match is exact and case-sensitive against the names read by ReadStoredLists.
  return std::find(drivers_.begin(), drivers_.end(), kFilterDriverName) != drivers_.end();
}

// Both lists are sorted copies and compared case-sensitively. With a name present twice and stored
// once, one copy stays in the result.
std::vector<std::wstring> OSConfigurationNetworkAdapters::PresentButNotStored() const {
  std::vector<std::wstring> present = PresentAdapters();
  std::vector<std::wstring> stored = adapters_;
  std::sort(present.begin(), present.end());
  std::sort(stored.begin(), stored.end());
  std::vector<std::wstring> difference;
  std::set_difference(present.begin(), present.end(), stored.begin(), stored.end(), std::back_inserter(difference));
  return difference;
}

// The filter's virtual adapters give their real adapter back to the protocols; the stored
// bindings come back with the stored tree.
void OSConfigurationNetworkAdapters::UnbindVpnFilter() {
  for (const std::wstring& adapter : PresentAdapters()) {
    if (!StartsWithEthPrefix(adapter)) continue;
    const std::wstring parms = L"Comm\\" + adapter.substr(std::wstring(kEthPrefix).size()) + L"\\Parms";
    if (!reg::ValueExists(kAdaptersLm, parms, L"UpperBind")) continue;
    reg::KeyHandle key(kAdaptersLm, parms);
    std::vector<std::wstring> bindings;
    reg::GetMultiString(key, L"UpperBind", bindings);
    std::erase(bindings, std::wstring(kVpnFilterBinding));
    if (bindings.empty()) reg::DeleteValue(key, L"UpperBind");
    else reg::SetMultiString(key, L"UpperBind", bindings);
  }
  // With the driver stored, only the Comm\ETH keys of present ETH adapters missing from the stored
  // list are passed to the repository. Otherwise the whole Comm\ETH key is passed.
  if (FilterDriverStored()) {
    for (const std::wstring& adapter : PresentButNotStored())
      if (StartsWithEthPrefix(adapter) && reg::KeyExists(kAdaptersLm, L"Comm\\" + adapter))
        repository_->AddRegistryKey(FullPath(kAdaptersLm, L"Comm\\" + adapter));
  } else if (reg::KeyExists(kAdaptersLm, kEth)) {
    repository_->AddRegistryKey(FullPath(kAdaptersLm, kEth));
  }
}

// With the driver stored the filter is left alone. Otherwise the VPN filter key is deleted, while
// the filter driver key stays with only three of its values removed.
void OSConfigurationNetworkAdapters::RemoveVpnFilter() {
  if (FilterDriverStored()) return;
  DeleteKeyIfPresent(kAdaptersLm, kVpnFilter);
  DeleteValuesIfPresent(kFilterDriver, {L"DLL", L"Index", L"Prefix"});
}

void OSConfigurationNetworkAdapters::CleanUpAdaptersNotStored() {
  for (const std::wstring& adapter : PresentButNotStored()) {
    // The bridge name is matched without regard to case and TXA1 exactly, though the list itself
    // comes from a case-sensitive comparison.
    if (OrvaUtils::EqualsNoCase(adapter, kBridgeAdapter)) DissolveBridge();
    else if (adapter == kTxaAdapter) UnregisterTxa();
  }
}

void OSConfigurationNetworkAdapters::RenewTxaMac(ComponentXml& xml) {
  // The adapter counts as installed only with both its instance key and the Linkage Route value
  // present. On another machine the address is always replaced.
  const bool installed = reg::KeyExists(kAdaptersLm, kTxaInstance) && reg::ValueExists(kAdaptersLm, kTxaLinkage, L"Route");
  if (!installed) return;
  if (!xml.IsSameMachine() || StoredMacNeedsReplacing()) StoreNewTxaMac();
}

}  // namespace repository
