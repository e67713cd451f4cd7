// The panel's network: the NDIS device "NDS0:" (adapter names and bindings, adapters registered at
// run time), the NDIS user-mode I/O device "UIO1:" (permanent MAC addresses), the IP helper and the
// address text conversions.
//
// The adapters are those of panel.xml plus the software adapters that the registry describes at boot
// (HKLM "Comm\<miniport>" with "Group" = "NDIS" and "ImagePath", its instances in "Linkage\Route";
// the VPN filter "Comm\TESSARYNVPN" adds "ETH\<adapter>" for each of its "TargetAdapters") and those
// registered since. An adapter binds to the protocols of its "Parms" value "UpperBind", else
// "ProtocolsToBindTo", else those of panel.xml (a software adapter: every protocol); its TCP/IP
// settings live under HKLM "Comm\<adapter>\Parms\TcpIp".
#pragma once

#include "ce/types.h"

namespace ce {

// ---- "NDS0:" ---------------------------------------------------------------------------------
// Multi-strings are UTF-16LE: each name ended by a NUL character, then a closing NUL.
//   adapter names     in: none                          out: multi-string of the adapter names
//   adapter bindings  in: adapter name with its NUL     out: multi-string of the bound protocols
//   register          in: multi-string miniport, instance (zero padding after it is ignored)
//   deregister        in: instance name, NUL-padded
// An answer that does not fit the out buffer fails with 122 and writes nothing; an adapter that
// is not there fails with 2; registering a present adapter fails with 183, and one whose HKLM
// "Comm\<instance>" key is missing with 2.
constexpr DWORD IOCTL_NDIS_GET_ADAPTER_NAMES = 0x17003A;
constexpr DWORD IOCTL_NDIS_GET_ADAPTER_BINDINGS = 0x170042;
constexpr DWORD IOCTL_NDIS_REGISTER_ADAPTER = 0x170026;
constexpr DWORD IOCTL_NDIS_DEREGISTER_ADAPTER = 0x17002A;

// ---- "UIO1:" ---------------------------------------------------------------------------------
// Query of an adapter's OID, in and out the same record (in and out may be one buffer):
//   bytes 0-3  the OID
//   bytes 4-7  where the adapter name is: its byte offset from the start of the input buffer; the
//              name lies there as UTF-16LE with its NUL, inside the input (a host pointer has no
//              room in 32 bits, an offset does)
//   bytes 8-   the data area: OID_802_3_PERMANENT_ADDRESS answers the 6 MAC bytes at bytes 8-13
// The out buffer needs 14 bytes (else 122); the answer copies bytes 0-7 of the input and returns
// 14 bytes. An unknown OID fails with 50, an adapter that is not there or has no MAC with 2, a
// name that is not inside the input with 87.
constexpr DWORD IOCTL_NDISUIO_QUERY_OID_VALUE = 0x120804;
constexpr DWORD OID_802_3_PERMANENT_ADDRESS = 0x01010101;
constexpr DWORD NDISUIO_QUERY_OID_HEADER = 8;   // bytes before the data area
constexpr DWORD NDISUIO_QUERY_OID_RECORD = 18;  // the record with its data area

// ---- IP helper ---------------------------------------------------------------------------------
// Adapters bound to "TCPIP" (an adapter that lists no binding is bound to every protocol), in NDIS
// order; the interface index is the adapter's position in the NDIS list, from 1.
using IPAddr = ULONG;  // network byte order: "1.2.3.4" is the bytes 1 2 3 4 in memory
using IPMask = ULONG;

constexpr DWORD NO_ERROR = 0;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_OBJECT_ALREADY_EXISTS = 5010;
constexpr UINT MIB_IF_TYPE_ETHERNET = 6;
constexpr DWORD MAX_ADAPTER_NAME_LENGTH = 256;
constexpr DWORD MAX_ADAPTER_DESCRIPTION_LENGTH = 128;
constexpr DWORD MAX_ADAPTER_ADDRESS_LENGTH = 8;
constexpr DWORD MAX_ADAPTER_NAME = 128;

struct IP_ADDRESS_STRING {
  char String[16];  // dotted text, NUL-terminated
};
using IP_MASK_STRING = IP_ADDRESS_STRING;

struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_MASK_STRING IpMask;
  DWORD Context;
};

// The records are linked in memory (Next and the address lists point into the caller's buffer), so
// their size is the host's; callers size the buffer from the answer of a first call.
struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  DWORD ComboIndex;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  char Description[MAX_ADAPTER_DESCRIPTION_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  UINT Type;
  UINT DhcpEnabled;
  IP_ADDR_STRING* CurrentIpAddress;
  IP_ADDR_STRING IpAddressList;
  IP_ADDR_STRING GatewayList;
  IP_ADDR_STRING DhcpServer;
  BOOL HaveWins;
  IP_ADDR_STRING PrimaryWinsServer;
  IP_ADDR_STRING SecondaryWinsServer;
  LONG LeaseObtained;
  LONG LeaseExpires;
};

// 0 on success; 111 with *size set to the bytes needed when the buffer is too small (or null);
// 232 when no adapter is bound to TCP/IP; 87 for a null size.
DWORD GetAdaptersInfo(IP_ADAPTER_INFO* adapterInfo, ULONG* size);

// Byte-exact: 24 bytes a row, the table 4 bytes of count and the rows.
struct MIB_IPADDRROW {
  DWORD dwAddr;
  DWORD dwIndex;
  DWORD dwMask;
  DWORD dwBCastAddr;
  DWORD dwReasmSize;
  WORD unused1;
  WORD wType;
};
static_assert(sizeof(MIB_IPADDRROW) == 24);
struct MIB_IPADDRTABLE {
  DWORD dwNumEntries;
  MIB_IPADDRROW table[1];
};
static_assert(sizeof(MIB_IPADDRTABLE) == 28);
constexpr WORD MIB_IPADDR_PRIMARY = 0x0001;
constexpr WORD MIB_IPADDR_DYNAMIC = 0x0004;

// One row per address of each adapter (its configured, leased or added addresses); sorted by
// address when order is TRUE. 122 with *size set when the buffer is too small; 87 for a null size.
DWORD GetIpAddrTable(MIB_IPADDRTABLE* table, ULONG* size, BOOL order);

// Adds an address to an interface until the panel boots again. 87 for an unknown interface, 5010
// when the interface already has that address. The context names the added address.
DWORD AddIPAddress(IPAddr address, IPMask mask, DWORD ifIndex, ULONG* nteContext, ULONG* nteInstance);

struct IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[MAX_ADAPTER_NAME];
};
// Asks the DHCP server again for the adapter's lease. 87 for an unknown index or a name that does
// not match it (compared without case), 1 for an adapter without DHCP. Recorded in the panel's
// dev/log/IPHLP.log.
DWORD IpRenewAddress(IP_ADAPTER_INDEX_MAP* adapterInfo);

// ---- Address text --------------------------------------------------------------------------------
constexpr ULONG INADDR_NONE = 0xFFFFFFFF;
struct in_addr {
  union {
    struct {
      BYTE s_b1, s_b2, s_b3, s_b4;
    } S_un_b;
    ULONG S_addr;
  } S_un;
};
// Dotted text in the usual forms ("a.b.c.d", "a.b.c", "a.b", "a"; each part decimal, 0x hex or
// 0 octal) to the address in network byte order; INADDR_NONE for anything else.
ULONG inet_addr(const char* text);
// The dotted text of an address, in a buffer of the calling thread that the next call reuses.
char* inet_ntoa(in_addr address);

}  // namespace ce
