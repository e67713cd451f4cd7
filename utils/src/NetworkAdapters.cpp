/*
 * Queries network adapters on the panel: names and protocol bindings through the NDIS device,
 * permanent MAC addresses through the NDIS UIO device, and IP data through the IP helper
 * functions. The Read and Query helpers take a handle that is already open. The Get functions open
 * the device for each call, and ce::UniqueHandle closes it on return. GetAdapterInfo gives the
 * record that the IP-address functions build on, and the text helpers convert the devices'
 * UTF-16LE or ASCII fields to and from wide strings. Most functions answer 0 for success and -1
 * for failure and append to containers the caller supplies.
 */
#include "OrvaUtils/NetworkAdapters.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "OrvaUtils/StringUtils.h"
#include "ce/device.h"
#include "ce/file.h"
#include "ce/handle.h"

namespace OrvaUtils {

namespace {

constexpr ce::DWORD kNamesArea = 260;      // bytes offered for all adapter names together
constexpr ce::DWORD kBindingsArea = 1000;  // bytes offered for one adapter's bindings
constexpr ce::DWORD kFileFlagOverlapped = 0x40000000;
constexpr ce::ULONG kAdaptersInfoFirstSize = 640;
constexpr ce::ULONG kAddressTableFirstSize = 28;

// Opened devices close on every path.
ce::UniqueHandle OpenDevice(const wchar_t* name, ce::DWORD access, ce::DWORD flags) {
  // No sharing is allowed while the handle is open, and the device must already exist; an invalid
  // handle makes the UniqueHandle test false.
  return ce::UniqueHandle(ce::CreateFileW(name, access, 0, nullptr, ce::OPEN_EXISTING, flags, nullptr));
}

ce::UniqueHandle OpenNdis() { return OpenDevice(L"NDS0:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0); }
ce::UniqueHandle OpenNdisUio() { return OpenDevice(L"UIO1:", 0, ce::FILE_ATTRIBUTE_NORMAL | kFileFlagOverlapped); }

// Devices take the name as UTF-16LE bytes with a two-byte terminator, e.g. L"A" becomes 41 00 00
// 00.
std::string NulTerminatedUtf16(const std::wstring& text) {
  std::string bytes = ToUtf16Le(text);
  bytes.append(2, '\0');
  return bytes;
}

// The UTF-16LE answer of a device, as wide characters (an odd last byte is dropped).
std::wstring AnswerText(const std::vector<std::uint8_t>& area, ce::DWORD returned) {
  // returned is clamped to the area, and halving drops an odd byte: 7 bytes give 3 characters.
  std::size_t bytes = std::min<std::size_t>(returned, area.size());
  return FromUtf16Le(area.data(), bytes / 2);
}

// Buffers for the IP helper's records, which hold pointers: aligned for them.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t bytes) { Resize(bytes); }
  // The size is rounded up to whole Unit elements, e.g. 641 bytes with an 8-byte Unit give 81
  // elements. assign discards the old contents, so Resize only suits a buffer that is about to be
  // refilled.
  void Resize(std::size_t bytes) { storage_.assign((bytes + sizeof(Unit) - 1) / sizeof(Unit), Unit{}); }
  template <typename T>
  T* As() {
    return reinterpret_cast<T*>(storage_.data());
  }

 private:
  using Unit = std::max_align_t;
  std::vector<Unit> storage_;
};

// A dotted text field of a record, never read past its end.
template <std::size_t N>
std::wstring FieldText(const char (&field)[N]) {
  // strnlen stops at N when the field holds no NUL, so a full field yields N characters.
  std::size_t length = strnlen(field, N);
  std::wstring out;
  out.reserve(length);
  // Each byte is widened on its own as an unsigned value, so bytes above 0x7F become U+0080 to
  // U+00FF rather than negative values.
  for (std::size_t i = 0; i < length; ++i) out += static_cast<wchar_t>(static_cast<unsigned char>(field[i]));
  return out;
}

// Narrowed text for inet_addr; nothing when a character has no single-byte ASCII form (narrowing it
// would read as some other character, possibly a digit or a point).
bool NarrowAscii(const std::wstring& text, std::string& out) {
  out.clear();
  for (wchar_t c : text) {
    if (c <= 0 || c > 0x7F) return false;
    out += static_cast<char>(c);
  }
  return true;
}

// The address in network order; false for text that is no address. inet_addr answers all ones
// for bad text as well, so all ones counts only in its plain spelling.
bool TryParseIpAddress(const std::wstring& text, ce::ULONG& address) {
  std::string narrow;
  if (!NarrowAscii(text, narrow)) return false;
  address = ce::inet_addr(narrow.c_str());
  if (address != ce::INADDR_NONE) return true;
  std::size_t end = narrow.find_last_not_of(" \t\n");
  return end != std::string::npos && narrow.substr(0, end + 1) == "255.255.255.255";
}

}  // namespace

// Returns the count of names appended to names, or -1 when the control call fails; existing
// entries are left in place.
int ReadAdapterNames(ce::HANDLE ndis, std::vector<std::wstring>& names) {
  // A zero-filled area, so the list always ends in an empty name.
  std::vector<std::uint8_t> area(kNamesArea, 0);
  ce::DWORD returned = 0;
  if (!ce::DeviceIoControl(ndis, ce::IOCTL_NDIS_GET_ADAPTER_NAMES, nullptr, 0, area.data(), kNamesArea, &returned,
                           nullptr))
    return -1;
  // The whole area is split, not only the bytes returned, and the zero fill marks the end of the
  // list.
  std::wstring text = FromUtf16Le(area.data(), area.size() / 2);
  std::size_t before = names.size();
  Registry::SplitMultiString(text.data(), text.size(), names);
  return static_cast<int>(names.size() - before);
}

// The adapter name goes in as terminated UTF-16LE. The answer is split into protocol names
// appended to protocols, and the function returns their count, or -1 on failure.
int ReadAdapterBindings(ce::HANDLE ndis, std::vector<std::wstring>& protocols, const std::wstring& adapter) {
  std::string input = NulTerminatedUtf16(adapter);
  std::vector<std::uint8_t> area(kBindingsArea, 0);
  ce::DWORD returned = 0;
  if (!ce::DeviceIoControl(ndis, ce::IOCTL_NDIS_GET_ADAPTER_BINDINGS, input.data(),
                           static_cast<ce::DWORD>(input.size()), area.data(), kBindingsArea, &returned, nullptr))
    return -1;
  std::wstring text = AnswerText(area, returned);
  std::size_t before = protocols.size();
  Registry::SplitMultiString(text.data(), text.size(), protocols);
  return static_cast<int>(protocols.size() - before);
}

// mac is filled from the device's answer only on success; on failure it is left unchanged.
bool QueryPermanentAddress(ce::HANDLE uio, const std::wstring& adapter, MacAddress& mac) {
  // The record, then the name it points to by its byte offset.
  std::string name = NulTerminatedUtf16(adapter);
  // The record is zeroed, so the header bytes other than the OID and offset fields start at zero.
  std::vector<std::uint8_t> record(ce::NDISUIO_QUERY_OID_RECORD + name.size(), 0);
  const ce::DWORD oid = ce::OID_802_3_PERMANENT_ADDRESS;
  const ce::DWORD nameOffset = ce::NDISUIO_QUERY_OID_RECORD;
  // The OID and the name offset are stored as little-endian 32-bit values in the first eight
  // bytes.
  for (int i = 0; i < 4; ++i) {
    record[i] = static_cast<std::uint8_t>(oid >> (8 * i));
    record[4 + i] = static_cast<std::uint8_t>(nameOffset >> (8 * i));
  }
  std::memcpy(record.data() + nameOffset, name.data(), name.size());
  ce::DWORD returned = 0;
  // The same area serves as input and output. The answer may overwrite only the first
  // NDISUIO_QUERY_OID_RECORD bytes, which leaves the name behind them intact.
  if (!ce::DeviceIoControl(uio, ce::IOCTL_NDISUIO_QUERY_OID_VALUE, record.data(),
                           static_cast<ce::DWORD>(record.size()), record.data(), ce::NDISUIO_QUERY_OID_RECORD,
                           &returned, nullptr))
    return false;
  // The answer must reach past the header by a full MAC; shorter answers count as failure.
  if (returned < ce::NDISUIO_QUERY_OID_HEADER + mac.size()) return false;
  std::copy_n(record.begin() + ce::NDISUIO_QUERY_OID_HEADER, mac.size(), mac.begin());
  return true;
}

int GetAdapterNames(std::vector<std::wstring>& names) {
  auto ndis = OpenNdis();
  if (!ndis) return -1;
  return ReadAdapterNames(ndis.get(), names) < 0 ? -1 : 0;
}

int GetAdapterBindings(std::vector<std::wstring>& protocols, const std::wstring& adapter) {
  auto ndis = OpenNdis();
  if (!ndis) return -1;
  return ReadAdapterBindings(ndis.get(), protocols, adapter) < 0 ? -1 : 0;
}

// Adapters whose address query fails are skipped. When the UIO device cannot be opened, the result
// is still 0 with nothing added.
int GetMacAddresses(std::vector<MacAddress>& macs) {
  std::vector<std::wstring> names;
  if (GetAdapterNames(names) != 0) return -1;
  auto uio = OpenNdisUio();
  if (!uio) return 0;
  for (const std::wstring& name : names) {
    MacAddress mac{};
    if (QueryPermanentAddress(uio.get(), name, mac)) macs.push_back(mac);
  }
  return 0;
}

int GetMacAddress(MacAddress& mac, const std::wstring& adapter) {
  auto uio = OpenNdisUio();
  if (!uio) return -1;
  return QueryPermanentAddress(uio.get(), adapter, mac) ? 0 : -1;
}

// Returns the number of bytes written, whole MACs only: a 14-byte area takes two 6-byte addresses
// and 12 is returned. A null area with size 0 writes nothing and returns 0.
int CopyMacAddresses(std::uint8_t* area, std::size_t size) {
  if (area == nullptr && size != 0) return -1;
  std::vector<MacAddress> macs;
  if (GetMacAddresses(macs) != 0) return -1;
  std::size_t written = 0;
  for (const MacAddress& mac : macs) {
    // The subtraction cannot wrap, since written never exceeds size.
    if (size - written < mac.size()) break;
    std::copy(mac.begin(), mac.end(), area + written);
    written += mac.size();
  }
  return static_cast<int>(written);
}

// True when any adapter's first three MAC bytes equal prefix; a failing adapter list gives false.
bool HasMacAddressPrefix(const std::array<std::uint8_t, 3>& prefix) {
  std::vector<MacAddress> macs;
  if (GetMacAddresses(macs) != 0) return false;
  return std::any_of(macs.begin(), macs.end(),
                     [&](const MacAddress& mac) { return std::equal(prefix.begin(), prefix.end(), mac.begin()); });
}

// Appends the address and mask text of each node of the helper's linked list, in list order.
void CopyAddressList(const ce::IP_ADDR_STRING* list, std::vector<IpAddressEntry>& out) {
  for (const ce::IP_ADDR_STRING* node = list; node != nullptr; node = node->Next)
    out.push_back({FieldText(node->IpAddress.String), FieldText(node->IpMask.String)});
}

// Only one retry is made. On overflow the first call reports the needed size, and a second
// failure, including another overflow, returns -1.
int GetAdapterInfo(AdapterInfo& out, const std::wstring& adapter) {
  ce::ULONG size = kAdaptersInfoFirstSize;
  AlignedBuffer buffer(size);
  ce::DWORD rc = ce::GetAdaptersInfo(buffer.As<ce::IP_ADAPTER_INFO>(), &size);
  if (rc == ce::ERROR_BUFFER_OVERFLOW) {
    buffer.Resize(size);
    rc = ce::GetAdaptersInfo(buffer.As<ce::IP_ADAPTER_INFO>(), &size);
  }
  if (rc != ce::NO_ERROR) return -1;
  for (const ce::IP_ADAPTER_INFO* record = buffer.As<ce::IP_ADAPTER_INFO>(); record != nullptr;
       record = record->Next) {
    // Name matching ignores case. info.name keeps the caller's spelling, and the first matching
    // record wins.
    if (!EqualsNoCase(FieldText(record->AdapterName), adapter)) continue;
    AdapterInfo info;
    info.name = adapter;
    info.index = record->Index;
    info.dhcpEnabled = record->DhcpEnabled == 1;
    CopyAddressList(&record->IpAddressList, info.addresses);
    out = std::move(info);
    return 0;
  }
  return -1;
}

bool IsAutoIpAddress(const AdapterInfo& info) {
  if (info.addresses.empty()) return false;
  const IpAddressEntry& first = info.addresses.front();
  return std::wstring_view(first.address).starts_with(L"169.254.") && first.mask == L"255.255.0.0";
}

bool IsDhcpAutoIpAddress(const AdapterInfo& info) { return info.dhcpEnabled && IsAutoIpAddress(info); }

int RenewIpAddress(const AdapterInfo& info) {
  ce::IP_ADAPTER_INDEX_MAP map{};
  map.Index = info.index;
  info.name.copy(map.Name, ce::MAX_ADAPTER_NAME - 1);  // cut to the field, its NUL kept
  return ce::IpRenewAddress(&map) == ce::NO_ERROR ? 0 : -1;
}

// Returns -1 when the adapter is not found or has no addresses, and address is then left
// unchanged.
int GetFirstIpAddress(std::wstring& address, const std::wstring& adapter) {
  AdapterInfo info;
  if (GetAdapterInfo(info, adapter) != 0 || info.addresses.empty()) return -1;
  address = info.addresses.front().address;
  return 0;
}

// Adds the dotted text of each table row whose interface index matches the adapter's, so
// duplicates collapse in the set. index is set even if the table query fails afterwards.
int GetIpAddresses(std::set<std::wstring>& addresses, std::uint32_t& index, const std::wstring& adapter) {
  AdapterInfo info;
  if (GetAdapterInfo(info, adapter) != 0) return -1;
  index = info.index;
  ce::ULONG size = kAddressTableFirstSize;
  AlignedBuffer buffer(size);
  ce::DWORD rc = ce::GetIpAddrTable(buffer.As<ce::MIB_IPADDRTABLE>(), &size, ce::FALSE);
  if (rc == ce::ERROR_INSUFFICIENT_BUFFER) {
    buffer.Resize(size);
    rc = ce::GetIpAddrTable(buffer.As<ce::MIB_IPADDRTABLE>(), &size, ce::FALSE);
  }
  if (rc != ce::NO_ERROR) return -1;
  const ce::MIB_IPADDRTABLE* table = buffer.As<ce::MIB_IPADDRTABLE>();
  // Rows beyond the bytes the table was given would not be the helper's.
  std::size_t fits = size < sizeof(ce::DWORD) ? 0 : (size - sizeof(ce::DWORD)) / sizeof(ce::MIB_IPADDRROW);
  std::size_t rows = std::min<std::size_t>(table->dwNumEntries, fits);
  const ce::MIB_IPADDRROW* row0 = table->table;  // the rows run on past the declared one
  for (std::size_t i = 0; i < rows; ++i) {
    const ce::MIB_IPADDRROW& row = row0[i];
    if (row.dwIndex != index) continue;
    ce::in_addr in{};
    in.S_un.S_addr = row.dwAddr;
    std::wstring text;
    // inet_ntoa answers in ASCII, so each char widens directly.
    for (const char* p = ce::inet_ntoa(in); *p != '\0'; ++p) text += static_cast<wchar_t>(*p);
    addresses.insert(std::move(text));
  }
  return 0;
}

ce::ULONG ParseIpAddress(const std::wstring& text) {
  ce::ULONG address = ce::INADDR_NONE;
  return TryParseIpAddress(text, address) ? address : ce::INADDR_NONE;
}

// Both texts are checked first, so unparsable input returns ERROR_INVALID_PARAMETER without
// calling AddIPAddress; otherwise the helper's own result code is returned. The context and
// instance values are not kept.
ce::DWORD AddIpAddress(const std::wstring& address, const std::wstring& mask, std::uint32_t index) {
  ce::ULONG ip = 0;
  ce::ULONG netmask = 0;
  if (!TryParseIpAddress(address, ip) || !TryParseIpAddress(mask, netmask)) return ce::ERROR_INVALID_PARAMETER;
  ce::ULONG context = 0;
  ce::ULONG instance = 0;
  return ce::AddIPAddress(ip, netmask, index, &context, &instance);
}

}  // namespace OrvaUtils
