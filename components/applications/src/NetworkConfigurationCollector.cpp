/*
 * Inspects the network bridge and the TXA adapter and records what a later apply must do. It
 * records whether to remove the bridge and read its settings, which interface takes them, which
 * interfaces VPN should reach and whether a TXA is needed. Collect runs the steps in a fixed
 * order, because the TXA step reads the flag the step before it sets. Only OrvaUtils exceptions
 * are caught, leaving collected_ false, and the settings are logged either way.
 */
#include "applications/NetworkConfigurationCollector.h"

#include "OrvaUtils/Exception.h"
#include "Support.h"
#include "applications/VpnNetwork.h"

namespace repository {

using namespace applications;

namespace {
const wchar_t* const kOnlyTxa = L"Detected bridge containing only the TXA";
const wchar_t* const kTxaAndOne = L"Detected bridge containing two interfaces (one of them is the TXA)";
const wchar_t* const kTxaAndMore = L"Detected bridge containing more than two interfaces (TXA is one of them)";
}  // namespace

void NetworkConfigurationCollector::Collect() {
  Log(kLogDisplay, L"Network configuration collecting begin");
  try {
    CollectBridgeInfo();
    CollectInterfaceToUpdate();
    CollectVpnInterfaces();
    CollectNeedsTxa();
    CollectTxaInfo();
    collected_ = true;
  } catch (const OrvaUtils::Exception& e) {
    Log(kLogError, L"Error getting network configuration " + e.GetMessage());
    collected_ = false;
  }
  Log(kLogInfo, L"Bridge info:\n" + bridgeSettings_.ToString());
  Log(kLogInfo, L"TXA info:\n" + txaSettings_.ToString());
  Log(kLogDisplay, L"Network configuration collecting end");
}

// A bridge of TXA and at most one Ethernet adapter goes; its settings move to that adapter.
void NetworkConfigurationCollector::CollectBridgeInfo() {
  Log(kLogInfo, L"Setting the bridge info");
  // Fewer than three members means the TXA alone or the TXA with one other adapter.
  if (IsTxaInBridge() && CountBridgeMembers() < 3) {
    bridgeToRemove_ = true;
    bridgeSettings_.Read(kBridgeAdapterName);
  }
}

void NetworkConfigurationCollector::CollectInterfaceToUpdate() {
  Log(kLogInfo, L"Setting the interface to update");
  if (!IsTxaInBridge()) return;
  const std::vector<std::wstring> members = GetBridgeMembers();
  // With only the TXA, the TXA itself is updated; with two members, the other one; with three or
  // more none is chosen, so the applier skips the interface update.
  if (members.size() == 1) {
    Log(kLogInfo, kOnlyTxa);
    interfaceToUpdate_ = members.front();
  } else if (members.size() == 2) {
    Log(kLogInfo, kTxaAndOne);
    for (const std::wstring& member : members) {
      if (IsTxaAdapterName(member)) continue;
      interfaceToUpdate_ = member;
      break;
    }
  }
}

void NetworkConfigurationCollector::CollectVpnInterfaces() {
  Log(kLogInfo, L"Setting the interfaces to reach through VPN");
  if (IsTxaInBridge()) {
    const std::vector<std::wstring> members = GetBridgeMembers();
    if (members.size() == 1) {
      Log(kLogInfo, kOnlyTxa);
      vpnInterfaces_.push_back(members.front());
    } else if (members.size() == 2) {
      Log(kLogInfo, kTxaAndOne);
      // Only the front member is tested: when it is the TXA, the back one is taken.
      vpnInterfaces_.push_back(IsTxaAdapterName(members.front()) ? members.back() : members.front());
    } else {
      Log(kLogInfo, kTxaAndMore);
      // A bridge of three or more members is reached through the bridge adapter itself.
      vpnInterfaces_.push_back(kBridgeAdapterName);
    }
  } else if (TxaAdapterPresent()) {
    Log(kLogInfo, L"The TXA is not in the bridge");
    vpnInterfaces_.push_back(GetTxaAdapterName());
  }
}

void NetworkConfigurationCollector::CollectNeedsTxa() {
  // Inside a bridge a TXA is needed only when it is the sole member; outside one, whenever the
  // adapter is present.
  needsTxa_ = IsTxaInBridge() ? CountBridgeMembers() == 1 : TxaAdapterPresent();
  Log(kLogInfo, std::wstring(L"Need TXA set to \"") + (needsTxa_ ? L"true" : L"false") + L"\"");
}

// Only logged: nothing applies them.
void NetworkConfigurationCollector::CollectTxaInfo() {
  Log(kLogInfo, L"Setting the tap info");
  // Outside a bridge needsTxa_ equals TxaAdapterPresent, so this reads the settings of any TXA
  // that is present and not bridged.
  if (TxaAdapterPresent() && !IsTxaInBridge() && needsTxa_) txaSettings_.Read(GetTxaAdapterName());
}

}  // namespace repository
