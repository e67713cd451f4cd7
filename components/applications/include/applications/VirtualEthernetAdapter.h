// The remote-access runtime's virtual Ethernet adapter: the NDIS miniport "TXA" with its instance
// "TXA1", whose driver library ships with the runtime. Its keys are written and removed here, the
// instance registered and deregistered with NDIS at run time, taken out of the network bridge, and
// given a new MAC address, stored with the codec the network adapters component reads.
#pragma once

#include <string>

#include "ce/registry.h"

namespace repository {

// Writes the adapter's keys with a newly generated MAC, then registers "TXA1" with NDIS. NDIS
// refusing, or "NDS0:" missing, is only logged: the adapter starts from its keys at the next boot.
// A failing registry write throws the registry exception.
void InstallEthernetAdapterKeys();
// Deregisters "TXA1" and deletes the values by which NDIS loads the adapter; the keys, the stored
// MAC and the TCP/IP values stay.
void UninstallTxaAdapterKeys();
// Takes "TXA1" out of the bridge's member list, when a TXA adapter is a bridge member.
void RemoveTxaFromBridge();
// The reverse: "TXA1" into the bridge's member list, bound to the bridge.
void AddTxaToBridge();
// Deletes the value when the key holds it.
void DeleteValueIfExists(ce::HKEY key, const std::wstring& path, const std::wstring& name);

}  // namespace repository
