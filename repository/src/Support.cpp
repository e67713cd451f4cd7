#include "Support.h"

#include <cstring>

#include "OrvaUtils/Logger.h"
#include "ce/device.h"
#include "ce/file.h"
#include "ce/network.h"

namespace repository::detail {

namespace {

std::vector<std::uint8_t> Utf16Z(const std::wstring& text) {
  std::vector<std::uint8_t> out;
  for (wchar_t c : text) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>((c >> 8) & 0xFF));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Owns a device handle.
struct Device {
  explicit Device(const wchar_t* name, ce::DWORD access)
      : handle(ce::CreateFileW(name, access, 0, nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Device() {
    if (handle != ce::INVALID_HANDLE_VALUE) ce::CloseHandle(handle);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ce::HANDLE handle;
};

}  // namespace

void Log(std::int32_t level, const std::wstring& text) {
  Logger& logger = Logger::Instance();
  if (logger.IsEnabled() && level <= logger.level) logger.Write(text, level);
}

std::vector<std::array<std::uint8_t, 6>> PanelMacAddresses() {
  std::vector<std::array<std::uint8_t, 6>> out;
  std::vector<std::wstring> names;
  {
    Device nds(L"NDS0:", ce::GENERIC_READ | ce::GENERIC_WRITE);
    if (nds.handle == ce::INVALID_HANDLE_VALUE) return out;
    std::vector<std::uint8_t> answer(260, 0);
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(nds.handle, ce::IOCTL_NDIS_GET_ADAPTER_NAMES, nullptr, 0, answer.data(),
                             static_cast<ce::DWORD>(answer.size()), &returned, nullptr))
      return out;
    std::wstring current;
    for (std::size_t i = 0; i + 1 < answer.size(); i += 2) {
      wchar_t c = static_cast<wchar_t>(answer[i] | (answer[i + 1] << 8));
      if (c != 0) {
        current += c;
        continue;
      }
      if (current.empty()) break;
      names.push_back(current);
      current.clear();
    }
  }
  Device uio(L"UIO1:", 0);
  if (uio.handle == ce::INVALID_HANDLE_VALUE) return out;
  for (const std::wstring& name : names) {
    // OID, offset of the name inside the input, the data area, then the name.
    std::vector<std::uint8_t> record(ce::NDISUIO_QUERY_OID_RECORD, 0);
    ce::DWORD oid = ce::OID_802_3_PERMANENT_ADDRESS;
    ce::DWORD offset = ce::NDISUIO_QUERY_OID_RECORD;
    std::memcpy(record.data(), &oid, 4);
    std::memcpy(record.data() + 4, &offset, 4);
    std::vector<std::uint8_t> text = Utf16Z(name);
    record.insert(record.end(), text.begin(), text.end());
    ce::DWORD returned = 0;
    if (!ce::DeviceIoControl(uio.handle, ce::IOCTL_NDISUIO_QUERY_OID_VALUE, record.data(),
                             static_cast<ce::DWORD>(record.size()), record.data(), ce::NDISUIO_QUERY_OID_RECORD,
                             &returned, nullptr))
      continue;  // adapters whose query fails are left out
    std::array<std::uint8_t, 6> mac{};
    std::memcpy(mac.data(), record.data() + ce::NDISUIO_QUERY_OID_HEADER, 6);
    out.push_back(mac);
  }
  return out;
}

std::optional<std::uint32_t> UnsignedAttribute(const tinyxml2::XMLElement* element, const char* name) {
  const char* text = element == nullptr ? nullptr : element->Attribute(name);
  if (text == nullptr) return std::nullopt;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return std::nullopt;
  std::uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<std::uint64_t>(*text - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  if (*text != '\0') return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool IsSafeComponentName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  for (wchar_t c : name)
    if (c == L'\\' || c == L'/' || c == L':' || static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace repository::detail
