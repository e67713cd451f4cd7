// What the remote-access network steps ask about the panel's adapters: the network bridge "MBRIDGE1"
// and its members, the virtual Ethernet adapter (TXA) and the names of the VPN filter's virtual
// adapters ("ETH\" + the adapter below). Every query asks NDIS afresh; nothing is cached. Names are
// compared exactly.
#pragma once

#include <string>
#include <vector>

namespace repository {

inline const wchar_t* const kBridgeAdapterName = L"MBRIDGE1";
inline const wchar_t* const kTxaInstanceName = L"TXA1";

// "MBRIDGE1" is one of the NDIS adapters.
bool IsBridgePresent();
// The bridge is present and the adapter is bound to "MBRIDGE".
bool IsAdapterInBridge(const std::wstring& adapter);
// The bridge members in NDIS order.
std::vector<std::wstring> GetBridgeMembers();
int CountBridgeMembers();

// The virtual adapter as the bridge carry-over, the VPN filter and the adapter lists know it: its
// instance "TXA1" exactly, or a name holding "tessaryn ethernet adapter" (case as written). Another
// instance such as "TXA2" is an ordinary adapter to them.
bool IsTxaAdapterName(const std::wstring& name);
// Some NDIS adapter is a TXA adapter.
bool TxaAdapterPresent();
// The installation's own, wider test: some NDIS adapter name begins with "TXA" (case-sensitive), so
// that any instance of the miniport counts as installed.
bool TxaAdapterExists();
// The first TXA adapter; OrvaUtils::Exception "Not found TXA" when there is none.
std::wstring GetTxaAdapterName();
// Some bridge member is a TXA adapter.
bool IsTxaInBridge();

// The VPN filter's virtual adapter of the adapter P is "ETH\" + P.
bool HasEthPrefix(const std::wstring& name);
std::wstring AddEthPrefix(const std::wstring& name);
std::wstring StripEthPrefix(const std::wstring& name);
// "Comm\<adapter>\Parms" and "Comm\<adapter>\Parms\TcpIp" of HKLM.
std::wstring ParmsKeyPath(const std::wstring& adapter);
std::wstring TcpIpKeyPath(const std::wstring& adapter);

}  // namespace repository
