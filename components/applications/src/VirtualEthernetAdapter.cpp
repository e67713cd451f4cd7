/*
 * Registers and removes the TXA virtual Ethernet adapter and manages its place in the bridge's
 * Bind list. Installing writes the adapter's driver, linkage, parameter and TCP/IP keys under
 * HKEY_LOCAL_MACHINE, flushes them, and then asks NDIS, through the NDS0: device, to register the
 * adapter. Uninstalling first deregisters it with NDIS and then deletes only the values that the
 * installation wrote. RemoveTxaFromBridge and AddTxaToBridge edit the Bind list and the adapter's
 * ProtocolsToBindTo value.
 */
#include "applications/VirtualEthernetAdapter.h"

#include <algorithm>
#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "Support.h"
#include "applications/VpnNetwork.h"
#include "ce/device.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "ce/network.h"
#include "system/TxaMacCodec.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;
const wchar_t* const kTxa = L"Comm\\TXA";
const wchar_t* const kTxaLinkage = L"Comm\\TXA\\Linkage";
const wchar_t* const kTxaInstance = L"Comm\\TXA1";
const wchar_t* const kTxaParms = L"Comm\\TXA1\\Parms";
const wchar_t* const kTxaTcpIp = L"Comm\\TXA1\\Parms\\TcpIp";
const wchar_t* const kBridge = L"Comm\\MBridge";
const wchar_t* const kLibrary = L"TessarynEthernetAdapter.dll";

// Fixed byte sizes of the name buffers sent to NDIS; the names, each with its terminating NUL,
// must fit within them.
constexpr ce::DWORD kRegisterSize = 24;
constexpr ce::DWORD kDeregisterSize = 16;

// UTF-16LE of the names, each ended by a NUL, padded with zero bytes to size.
std::vector<std::uint8_t> NameBuffer(std::initializer_list<const wchar_t*> names, ce::DWORD size) {
  std::vector<std::uint8_t> buffer(size, 0);
  std::size_t at = 0;
  for (const wchar_t* name : names) {
    // For the single name "AB" and size 8, the buffer becomes 41 00 42 00 00 00 00 00.
    for (const wchar_t* c = name; *c; ++c, at += 2) {
      buffer[at] = static_cast<std::uint8_t>(*c & 0xFF);
      buffer[at + 1] = static_cast<std::uint8_t>((*c >> 8) & 0xFF);
    }
    // Skips the terminator's two bytes, which are already zero from the initialisation.
    at += 2;
  }
  return buffer;
}

// A positive error becomes 0x80070000 with its low 16 bits.
std::int32_t HResult(ce::DWORD error) {
  const auto value = static_cast<std::int32_t>(error);
  // Zero and values that read as negative pass through unchanged; error 5 becomes 0x80070005.
  if (value <= 0) return value;
  return static_cast<std::int32_t>(0x80070000u | (error & 0xFFFF));
}

// The request to "NDS0:"; nothing when the device cannot be opened.
void SendToNdis(ce::DWORD code, std::vector<std::uint8_t> input, const wchar_t* what, std::int32_t successLevel) {
  ce::UniqueHandle ndis(
      ce::CreateFileW(L"NDS0:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING, 0, nullptr));
  if (!ndis) return;
  // Cleared first, so that a failure reports this call's own error code.
  ce::SetLastError(0);
  ce::DWORD returned = 0;
  if (ce::DeviceIoControl(ndis.get(), code, input.data(), static_cast<ce::DWORD>(input.size()), nullptr, 0, &returned,
                          nullptr)) {
    Log(successLevel, std::wstring(L"TXA ") + what + L" successed");
  } else {
    Log(kLogError, std::wstring(L"TXA ") + what + L" failed: " + std::to_wstring(HResult(ce::GetLastError())));
  }
}

}  // namespace

// A value that does not exist is left alone, so removing it twice does no harm.
void DeleteValueIfExists(ce::HKEY key, const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(key, path, name)) return;
  reg::KeyHandle handle(key, path);
  reg::DeleteValue(handle, name);
}

void InstallEthernetAdapterKeys() {
  Log(kLogDebug, L"InstallEthernetAdapterKeys BEGIN");
  {
    reg::KeyHandle txa(kLm, kTxa, 0);
    reg::SetString(txa, L"DisplayName", L"TXA Virtual Ethernet Device");
    reg::SetString(txa, L"Group", L"NDIS");
    reg::SetString(txa, L"ImagePath", kLibrary);
  }
  {
    reg::KeyHandle linkage(kLm, kTxaLinkage, 0);
    reg::SetMultiString(linkage, L"Route", {kTxaInstanceName});
  }
  {
    reg::KeyHandle instance(kLm, kTxaInstance, 0);
    reg::SetString(instance, L"DisplayName", L"TXA1: Virtual Ethernet Device");
    reg::SetString(instance, L"Group", L"NDIS");
    reg::SetString(instance, L"ImagePath", kLibrary);
  }
  {
    // Each installation generates a fresh MAC, which TxaMacCodec encodes into the Data value.
    OrvaUtils::MacAddress mac{};
    GenerateTxaMac(mac);
    TxaMacCodec::Bytes data{};
    TxaMacCodec::Encode(mac, data);
    reg::KeyHandle parms(kLm, kTxaParms, 0);
    reg::SetDword(parms, L"*IfType", 6);
    reg::SetDword(parms, L"BusNumber", 0);
    reg::SetDword(parms, L"BusType", 0);
    reg::SetDword(parms, L"MediaStatus", 1);
    reg::SetDword(parms, L"MTU", 1280);
    reg::SetBinary(parms, L"Data", std::vector<std::uint8_t>(data.begin(), data.end()));
    reg::SetDword(parms, L"StreamIndex", 1);
    reg::SetString(parms, L"StreamName", L"TXA");
  }
  {
    reg::KeyHandle tcpip(kLm, kTxaTcpIp, 0);
    reg::SetDword(tcpip, L"EnableDHCP", 0);
    reg::SetMultiString(tcpip, L"IpAddress", {L"10.8.0.1"});
    reg::SetMultiString(tcpip, L"Subnetmask", {L"255.255.255.0"});
    reg::SetMultiString(tcpip, L"DefaultGateway", {L"0.0.0.0"});
    reg::SetMultiString(tcpip, L"DNS", {L""});
    reg::SetMultiString(tcpip, L"WINS", {L""});
  }
  // The written keys are flushed to storage before NDIS is asked to register the adapter that they
  // describe.
  reg::FlushKey(kLm);
  SendToNdis(ce::IOCTL_NDIS_REGISTER_ADAPTER, NameBuffer({L"TXA", kTxaInstanceName}, kRegisterSize), L"register",
             kLogDebug);
  Log(kLogDebug, L"InstallEthernetAdapterKeys END");
}

void UninstallTxaAdapterKeys() {
  Log(kLogInfo, L"Uninstalling TXA keys");
  // Deregistered before its values are deleted; the keys themselves and the TcpIp values stay in
  // place.
  SendToNdis(ce::IOCTL_NDIS_DEREGISTER_ADAPTER, NameBuffer({kTxaInstanceName}, kDeregisterSize), L"deregister",
             kLogInfo);
  for (const wchar_t* key : {kTxa, kTxaInstance})
    for (const wchar_t* name : {L"ImagePath", L"Group", L"DisplayName"}) DeleteValueIfExists(kLm, key, name);
  DeleteValueIfExists(kLm, kTxaLinkage, L"Route");
  DeleteValueIfExists(kLm, kTxaParms, L"ProtocolsToBindTo");
  reg::FlushKey(kLm);
  Log(kLogInfo, L"TXA keys successfully uninstalled");
}

void RemoveTxaFromBridge() {
  Log(kLogInfo, L"Removing TXA from bridge");
  // Returns without any change unless the adapter is in the bridge and the bridge key has a Bind
  // value.
  if (!IsTxaInBridge() || !reg::KeyExists(kLm, kBridge) || !reg::ValueExists(kLm, kBridge, L"Bind")) return;
  reg::KeyHandle bridge(kLm, kBridge);
  std::vector<std::wstring> members;
  reg::GetMultiString(bridge, L"Bind", members);
  auto txa = std::find(members.begin(), members.end(), kTxaInstanceName);
  if (txa == members.end()) return;
  // Only the first occurrence of the adapter is removed from the list.
  members.erase(txa);
  reg::SetMultiString(bridge, L"Bind", members);
  reg::FlushKey(kLm);
}

void AddTxaToBridge() {
  {
    // The bridge key is opened with 0, the same form the install path uses to write its keys, and
    // the adapter is appended only when it is not yet a member.
    reg::KeyHandle bridge(kLm, kBridge, 0);
    std::vector<std::wstring> members;
    if (reg::ValueExists(kLm, kBridge, L"Bind")) reg::GetMultiString(bridge, L"Bind", members);
    if (std::find(members.begin(), members.end(), kTxaInstanceName) == members.end()) {
      members.push_back(kTxaInstanceName);
      reg::SetMultiString(bridge, L"Bind", members);
    }
  }
  reg::KeyHandle parms(kLm, kTxaParms, 0);
  // Written on every call; UninstallTxaAdapterKeys deletes this value again.
  reg::SetMultiString(parms, L"ProtocolsToBindTo", {L"MBRIDGE", L"NDISUIO"});
}

}  // namespace repository
