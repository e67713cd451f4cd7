/*
 * Keeps an NDIS filter driver's registry configuration in step with a chosen set of network
 * adapters, using the plain adapter name P and the virtual adapter name "ETH\" + P. The
 * constructor collects candidate adapters once; Install writes the driver keys when they are
 * incomplete, attaches every target and detaches every attached candidate that is no longer a
 * target, and Uninstall detaches the attached candidates before deleting the driver keys.
 * Attaching builds the virtual adapter's Parms key from the real adapter's bindings, maps its name
 * under the current user, copies TCP/IP settings across, points the real adapter's UpperBind at
 * the filter and lists P in TargetAdapters. Detaching moves the bindings and TCP/IP settings back.
 * IsAttached checks those four registry parts and reads any exception as "not attached", so
 * Install and Uninstall only act where the registry differs.
 */
#include "applications/VpnFilterDriver.h"

#include <algorithm>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "Support.h"
#include "applications/TcpIpSettings.h"
#include "applications/VirtualEthernetAdapter.h"
#include "applications/VpnNetwork.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

const ce::HKEY kVpnLm = ce::HKEY_LOCAL_MACHINE;
const ce::HKEY kCu = ce::HKEY_CURRENT_USER;
const wchar_t* const kDriverKey = L"Comm\\TESSARYNVPN";
const wchar_t* const kBuiltInKey = L"Drivers\\BuiltIn\\OTFD";
const wchar_t* const kMappingsKey = L"Comm\\AdapterNameMappings";
const wchar_t* const kFilterBinding = L"TESSARYNVPN";
const wchar_t* const kTargets = L"TargetAdapters";
const wchar_t* const kUpperBind = L"UpperBind";
const wchar_t* const kProtocols = L"ProtocolsToBindTo";

// Backslashes become dashes, so "X\Y" maps to "X-Y"; CheckNameMapping compares against the same
// result, so both must stay in step.
std::wstring MappedName(const std::wstring& plain) {
  std::wstring mapped = plain;
  std::replace(mapped.begin(), mapped.end(), L'\\', L'-');
  return mapped;
}

// The list of the value; empty when it cannot be read.
std::vector<std::wstring> ReadList(ce::HKEY key, const std::wstring& name) {
  std::vector<std::wstring> list;
  try {
    reg::GetMultiString(key, name, list);
  } catch (const OrvaUtils::Exception&) {
    list.clear();
  }
  return list;
}

// An empty list removes the value instead of storing an empty multi-string; the delete goes by
// path and the write by the open key.
void WriteOrDelete(ce::HKEY key, const std::wstring& path, const std::wstring& name,
                   const std::vector<std::wstring>& list) {
  if (list.empty()) {
    DeleteValueIfExists(kVpnLm, path, name);
  } else {
    reg::SetMultiString(key, name, list);
  }
}

std::vector<std::wstring> TargetAdapters(ce::HKEY driver) {
  std::vector<std::wstring> targets;
  // The existence check lets a missing TargetAdapters value read as an empty list; a failure
  // reading an existing value is not caught here.
  if (reg::ValueExists(kVpnLm, kDriverKey, kTargets)) reg::GetMultiString(driver, kTargets, targets);
  return targets;
}

// Mirrors the values CreateFilterAdapterKey writes; IsAttached relies on a missing or different
// value throwing.
void CheckFilterAdapterKey(const std::wstring& plain, const std::wstring& virtualName) {
  reg::KeyHandle key(kVpnLm, ParmsKeyPath(virtualName));
  reg::CheckDword(key, L"BusNumber", 0);
  reg::CheckDword(key, L"BusType", 0);
  reg::CheckDword(key, L"DisablePowerManagement", 1);
  reg::CheckDword(key, L"FilterDriver", 1);
  reg::CheckString(key, L"UnderlyingAdapterName", plain);
}

void CheckNameMapping(const std::wstring& plain, const std::wstring& virtualName) {
  reg::KeyHandle key(kCu, kMappingsKey);
  reg::CheckString(key, virtualName, MappedName(plain));
}

void CheckUpperBind(const std::wstring& plain) {
  reg::KeyHandle key(kVpnLm, ParmsKeyPath(plain));
  // The real adapter's UpperBind must hold exactly the filter binding and nothing else.
  reg::CheckMultiString(key, kUpperBind, {kFilterBinding});
}

void CheckTargetAdapter(const std::wstring& plain) {
  reg::KeyHandle driver(kVpnLm, kDriverKey);
  std::vector<std::wstring> targets;
  reg::GetMultiString(driver, kTargets, targets);
  // Thrown as a registry exception so IsAttached treats an unlisted adapter like any other
  // mismatch.
  if (std::find(targets.begin(), targets.end(), plain) == targets.end())
    throw reg::RegistryException(L"Different multi string values");
}

// The virtual adapter's key, with the real adapter's protocol bindings but the filter.
void CreateFilterAdapterKey(const std::wstring& virtualName, const std::wstring& plain) {
  const std::wstring path = ParmsKeyPath(virtualName);
  // The third argument opens the key for writing, creating it when absent, as elsewhere in this
  // file where keys are written.
  reg::KeyHandle key(kVpnLm, path, 0);
  reg::SetDword(key, L"BusNumber", 0);
  reg::SetDword(key, L"BusType", 0);
  reg::SetDword(key, L"DisablePowerManagement", 1);
  reg::SetDword(key, L"FilterDriver", 1);
  reg::SetString(key, L"UnderlyingAdapterName", plain);
  std::vector<std::wstring> protocols, upper;
  {
    // The inner scope closes the real adapter's key before anything is written to the virtual one.
    reg::KeyHandle real(kVpnLm, ParmsKeyPath(plain));
    protocols = ReadList(real, kProtocols);
    upper = ReadList(real, kUpperBind);
  }
  WriteOrDelete(key, path, kProtocols, protocols);
  // The filter's own binding is dropped from the copied UpperBind, so the virtual adapter does not
  // inherit it; an empty result deletes the value.
  auto filter = std::find(upper.begin(), upper.end(), kFilterBinding);
  if (filter != upper.end()) upper.erase(filter);
  WriteOrDelete(key, path, kUpperBind, upper);
}

void CopyTcpIpSettings(const std::wstring& from, const std::wstring& to) {
  TcpIpSettings settings;
  settings.Read(from);
  // The temporary handle makes sure the destination's TcpIp key exists before Write.
  reg::KeyHandle(kVpnLm, TcpIpKeyPath(to), 0);
  settings.Write(to);
}

// Both roots are flushed because attach and detach write under each of them.
void Flush() {
  reg::FlushKey(kCu);
  reg::FlushKey(kVpnLm);
}

}  // namespace

// The TXA adapter is never a candidate, nor is the bridge itself during bridge removal; an adapter
// whose bindings cannot be read is skipped. Otherwise it needs a TCPIP binding, or MBRIDGE when
// bridgeRemoval is set.
bool VpnFilterDriver::IsCandidate(const std::wstring& name, bool bridgeRemoval) {
  if (IsTxaAdapterName(name)) return false;
  if (bridgeRemoval && name == kBridgeAdapterName) return false;
  std::vector<std::wstring> bindings;
  if (OrvaUtils::GetAdapterBindings(bindings, name) != 0) return false;
  return std::any_of(bindings.begin(), bindings.end(), [&](const std::wstring& protocol) {
    return protocol == L"TCPIP" || (bridgeRemoval && protocol == L"MBRIDGE");
  });
}

VpnFilterDriver::VpnFilterDriver(bool bridgeRemoval) {
  std::vector<std::wstring> names;
  // An unreadable adapter list leaves candidates_ empty, so Install and Uninstall then detach
  // nothing.
  if (OrvaUtils::GetAdapterNames(names) != 0) return;
  for (const std::wstring& name : names)
    if (IsCandidate(name, bridgeRemoval)) candidates_.push_back(name);
}

// NDIS may report an adapter as P or as its virtual adapter "ETH\" + P, and the runtime's list names
// the virtual adapters: the plain names decide, or a candidate would be detached right after it was
// attached.
bool VpnFilterDriver::IsTarget(const std::wstring& candidate, const std::vector<std::wstring>& targets) const {
  // "ETH\X" and "X" both reduce to "X", so either form in targets matches either form of the
  // candidate.
  const std::wstring plain = StripEthPrefix(candidate);
  return std::any_of(targets.begin(), targets.end(),
                     [&](const std::wstring& target) { return StripEthPrefix(target) == plain; });
}

// Any missing key or differing value yields false, and Install then rewrites every value.
bool VpnFilterDriver::AreDriverKeysInstalled() {
  try {
    {
      reg::KeyHandle driver(kVpnLm, kDriverKey);
      reg::CheckString(driver, L"Group", L"NDIS");
      reg::CheckString(driver, L"ImagePath", L"otfd.dll");
      reg::CheckDword(driver, L"NoDeviceCreate", 1);
      reg::CheckDword(driver, L"EnableLog", 0);
      reg::CheckString(driver, L"LogPath", L"\\Temp\\OTFDLog.txt");
    }
    reg::KeyHandle builtIn(kVpnLm, kBuiltInKey);
    reg::CheckString(builtIn, L"DLL", L"otfd.dll");
    reg::CheckDword(builtIn, L"Index", 0);
    reg::CheckString(builtIn, L"Prefix", L"TFD");
  } catch (const OrvaUtils::Exception&) {
    return false;
  }
  return true;
}

// A list of attached adapters that is already there stays: emptying it would leave those adapters
// bound to a filter that no longer serves them.
void VpnFilterDriver::InstallDriverKeys() {
  Log(kLogInfo, L"InstallVPN driver keys begin");
  {
    // Opened for writing, so the key is created when absent.
    reg::KeyHandle driver(kVpnLm, kDriverKey, 0);
    reg::SetString(driver, L"Group", L"NDIS");
    reg::SetString(driver, L"ImagePath", L"otfd.dll");
    reg::SetDword(driver, L"NoDeviceCreate", 1);
    reg::SetDword(driver, L"EnableLog", 0);
    reg::SetString(driver, L"LogPath", L"\\Temp\\OTFDLog.txt");
    if (!reg::ValueExists(kVpnLm, kDriverKey, kTargets)) reg::SetMultiString(driver, kTargets, {});
  }
  reg::KeyHandle builtIn(kVpnLm, kBuiltInKey, 0);
  reg::SetString(builtIn, L"DLL", L"otfd.dll");
  reg::SetDword(builtIn, L"Index", 0);
  reg::SetString(builtIn, L"Prefix", L"TFD");
  Log(kLogInfo, L"Install VPN driver keys end");
}

void VpnFilterDriver::UninstallDriverKeys() {
  Log(kLogInfo, L"Uninstall VPN driver keys begin");
  // Whole trees go, so values beyond those written here are removed too; absent keys are skipped.
  for (const wchar_t* path : {kDriverKey, kBuiltInKey})
    if (reg::KeyExists(kVpnLm, path)) reg::DeleteKeyTree(kVpnLm, path);
  Log(kLogInfo, L"Uninstall VPN driver keys end");
}

// Checks run in order and the first exception decides; all four must hold.
bool VpnFilterDriver::IsAttached(const std::wstring& plain, const std::wstring& virtualName) {
  try {
    CheckFilterAdapterKey(plain, virtualName);
    CheckNameMapping(plain, virtualName);
    CheckUpperBind(plain);
    CheckTargetAdapter(plain);
  } catch (const OrvaUtils::Exception&) {
    return false;
  }
  return true;
}

bool VpnFilterDriver::IsInstalled(const std::vector<std::wstring>& targets) const {
  if (!AreDriverKeysInstalled()) return false;
  // A target given as "ETH\X" or "X" is checked as plain "X" with virtual "ETH\X".
  for (const std::wstring& target : targets)
    if (!IsAttached(StripEthPrefix(target), AddEthPrefix(target))) return false;
  for (const std::wstring& candidate : candidates_)
    if (!IsTarget(candidate, targets) && IsAttached(StripEthPrefix(candidate), AddEthPrefix(candidate))) return false;
  return true;
}

void VpnFilterDriver::Install(const std::vector<std::wstring>& targets) {
  Log(kLogInfo, L"VPN driver install begin");
  // Attaching comes before detaching, and each step is skipped where the registry already matches,
  // so a second Install with the same targets writes nothing.
  if (!AreDriverKeysInstalled()) InstallDriverKeys();
  for (const std::wstring& target : targets) {
    const std::wstring plain = StripEthPrefix(target), virtualName = AddEthPrefix(target);
    if (!IsAttached(plain, virtualName)) Attach(virtualName, plain);
  }
  for (const std::wstring& candidate : candidates_) {
    if (IsTarget(candidate, targets)) continue;
    const std::wstring plain = StripEthPrefix(candidate), virtualName = AddEthPrefix(candidate);
    if (IsAttached(plain, virtualName)) Detach(virtualName, plain);
  }
  Log(kLogInfo, L"VPN driver install end");
}

void VpnFilterDriver::Uninstall() {
  Log(kLogInfo, L"VPN driver uninstall begin");
  // Only what is attached: detaching an adapter without a virtual one would drop its bindings.
  for (const std::wstring& candidate : candidates_) {
    const std::wstring plain = StripEthPrefix(candidate), virtualName = AddEthPrefix(candidate);
    if (IsAttached(plain, virtualName)) Detach(virtualName, plain);
  }
  UninstallDriverKeys();
  Log(kLogInfo, L"VPN driver uninstall end");
}

void VpnFilterDriver::Attach(const std::wstring& virtualName, const std::wstring& plain) {
  Log(kLogInfo, L"Attach VPN driver to adapter " + plain + L" begin");
  // This must run before the real adapter's UpperBind is replaced below, because it copies the
  // real bindings; in the other order the virtual adapter would get only the filter binding, which
  // is then removed.
  CreateFilterAdapterKey(virtualName, plain);
  {
    reg::KeyHandle mappings(kCu, kMappingsKey, 0);
    reg::SetString(mappings, virtualName, MappedName(plain));
  }
  CopyTcpIpSettings(plain, virtualName);
  {
    reg::KeyHandle real(kVpnLm, ParmsKeyPath(plain));
    reg::SetMultiString(real, kUpperBind, {kFilterBinding});
  }
  {
    reg::KeyHandle driver(kVpnLm, kDriverKey);
    std::vector<std::wstring> targets = TargetAdapters(driver);
    // P is appended only when absent, so repeated attaches never list it twice.
    if (std::find(targets.begin(), targets.end(), plain) == targets.end()) {
      targets.push_back(plain);
      reg::SetMultiString(driver, kTargets, targets);
    }
  }
  // Flushed so the attachment persists in the registry store.
  Flush();
  Log(kLogInfo, L"Attach VPN driver to adapter " + plain + L" end");
}

// The virtual adapter's key stays.
void VpnFilterDriver::Detach(const std::wstring& virtualName, const std::wstring& plain) {
  Log(kLogInfo, L"Detach VPN driver from adapter " + plain + L" begin");
  // The name mapping goes first; a missing value is not an error.
  DeleteValueIfExists(kCu, kMappingsKey, virtualName);
  {
    std::vector<std::wstring> protocols, upper;
    const std::wstring virtualParms = ParmsKeyPath(virtualName);
    // Without the virtual key both lists stay empty, and WriteOrDelete then deletes the real
    // adapter's bindings.
    if (reg::KeyExists(kVpnLm, virtualParms)) {
      reg::KeyHandle key(kVpnLm, virtualParms);
      protocols = ReadList(key, kProtocols);
      upper = ReadList(key, kUpperBind);
    }
    const std::wstring parms = ParmsKeyPath(plain);
    reg::KeyHandle real(kVpnLm, parms);
    WriteOrDelete(real, parms, kProtocols, protocols);
    WriteOrDelete(real, parms, kUpperBind, upper);
  }
  // The virtual adapter's TCP/IP settings, possibly changed while attached, become the real
  // adapter's again.
  CopyTcpIpSettings(virtualName, plain);
  {
    reg::KeyHandle driver(kVpnLm, kDriverKey);
    std::vector<std::wstring> targets = TargetAdapters(driver);
    // Only the first match is removed; Attach never adds duplicates.
    auto found = std::find(targets.begin(), targets.end(), plain);
    if (found != targets.end()) {
      targets.erase(found);
      reg::SetMultiString(driver, kTargets, targets);
    }
  }
  Flush();
  Log(kLogInfo, L"Detach VPN driver from adapter " + plain + L" end");
}

}  // namespace repository
