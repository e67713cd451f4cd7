/*
 * Answers questions about the panel's network adapters: whether the bridge exists and which
 * adapters are bound to it, which adapter is the TXA one, and how adapter names map to "ETH\"
 * virtual names and their Comm registry paths. Each query reads the adapter list afresh, and an
 * unreadable list counts as empty.
 */
#include "applications/VpnNetwork.h"

#include <algorithm>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/NetworkAdapters.h"

namespace repository {

namespace {

const wchar_t* const kEthPrefix = L"ETH\\";

// An adapter list that cannot be read counts as empty.
std::vector<std::wstring> AdapterNames() {
  std::vector<std::wstring> names;
  if (OrvaUtils::GetAdapterNames(names) != 0) names.clear();
  return names;
}

bool BoundTo(const std::wstring& adapter, const wchar_t* protocol) {
  std::vector<std::wstring> bindings;
  // An adapter whose bindings cannot be read counts as not bound.
  if (OrvaUtils::GetAdapterBindings(bindings, adapter) != 0) return false;
  return std::find(bindings.begin(), bindings.end(), protocol) != bindings.end();
}

}  // namespace

bool IsBridgePresent() {
  const std::vector<std::wstring> names = AdapterNames();
  return std::find(names.begin(), names.end(), kBridgeAdapterName) != names.end();
}

// An MBRIDGE binding only counts while the bridge adapter itself is listed.
bool IsAdapterInBridge(const std::wstring& adapter) { return IsBridgePresent() && BoundTo(adapter, L"MBRIDGE"); }

std::vector<std::wstring> GetBridgeMembers() {
  std::vector<std::wstring> members;
  if (!IsBridgePresent()) return members;
  for (const std::wstring& name : AdapterNames())
    if (BoundTo(name, L"MBRIDGE")) members.push_back(name);
  return members;
}

int CountBridgeMembers() { return static_cast<int>(GetBridgeMembers().size()); }

bool IsTxaAdapterName(const std::wstring& name) {
  // Case-sensitive: the exact instance name, or any name containing the lowercase phrase.
  return name == kTxaInstanceName || name.find(L"tessaryn ethernet adapter") != std::wstring::npos;
}

bool TxaAdapterExists() {
  const std::vector<std::wstring> names = AdapterNames();
  // Unlike TxaAdapterPresent, this only looks for names starting with "TXA".
  return std::any_of(names.begin(), names.end(), [](const std::wstring& name) { return name.starts_with(L"TXA"); });
}

bool TxaAdapterPresent() {
  const std::vector<std::wstring> names = AdapterNames();
  return std::any_of(names.begin(), names.end(), IsTxaAdapterName);
}

std::wstring GetTxaAdapterName() {
  for (const std::wstring& name : AdapterNames())
    if (IsTxaAdapterName(name)) return name;
  // Thrown when no listed adapter matches, including when the list cannot be read.
  throw OrvaUtils::Exception(L"Not found TXA");
}

bool IsTxaInBridge() {
  const std::vector<std::wstring> members = GetBridgeMembers();
  return std::any_of(members.begin(), members.end(), IsTxaAdapterName);
}

bool HasEthPrefix(const std::wstring& name) { return name.starts_with(kEthPrefix); }

// Idempotent: "ETH\X" stays as it is and "X" becomes "ETH\X".
std::wstring AddEthPrefix(const std::wstring& name) { return HasEthPrefix(name) ? name : kEthPrefix + name; }

std::wstring StripEthPrefix(const std::wstring& name) {
  // Removes one prefix only, so "ETH\ETH\X" becomes "ETH\X".
  return HasEthPrefix(name) ? name.substr(std::wstring(kEthPrefix).size()) : name;
}

// For "X" this gives "Comm\X\Parms", and TcpIpKeyPath gives "Comm\X\Parms\TcpIp".
std::wstring ParmsKeyPath(const std::wstring& adapter) { return L"Comm\\" + adapter + L"\\Parms"; }

std::wstring TcpIpKeyPath(const std::wstring& adapter) { return ParmsKeyPath(adapter) + L"\\TcpIp"; }

}  // namespace repository
