/*
 * Opens, sizes, reads and writes the EEPROM through a device-manager driver. OpenEeprom first
 * deactivates stale active devices named kDeviceName, then writes the volatile driver key anew,
 * activates it and opens the device by name. Each failed step undoes the steps before it. Reads
 * and writes go through Position, which checks the range against the size the driver reports and
 * sets the position by IOCTL before ReadFile or WriteFile moves the bytes. Registry values are
 * built by hand as little-endian byte strings.
 */
#include "EepromDevice.h"

#include <string>
#include <vector>

#include "ce/device.h"
#include "ce/devmgr.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "ce/registry.h"
#include "serom/Serom.h"
#include "tagvault/Tagvault.h"

namespace tagvault {
namespace {

constexpr const wchar_t* kActiveRoot = L"Drivers\\Active";

// Each wchar_t becomes two bytes, low byte first, keeping only its low 16 bits; L"EEI" gives
// 'E',0,'E',0,'I',0 and then 0,0 for the zero, 8 bytes in all.
std::string Utf16(const std::wstring& text) {
  std::string bytes;
  // Appending L'\0' makes the terminating zero part of the bytes, so the REG_SZ data ends in a
  // zero character.
  for (wchar_t c : text + L'\0') bytes += {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF)};
  return bytes;
}

bool SetString(ce::HKEY key, const wchar_t* name, const std::wstring& value) {
  // The size handed on includes the two zero bytes.
  const std::string bytes = Utf16(value);
  return ce::RegSetValueExW(key, name, 0, ce::REG_SZ, reinterpret_cast<const ce::BYTE*>(bytes.data()),
                            static_cast<ce::DWORD>(bytes.size())) == ce::ERROR_SUCCESS;
}

bool SetDword(ce::HKEY key, const wchar_t* name, ce::DWORD value) {
  // Little-endian by hand: 100 gives 64 00 00 00.
  const ce::BYTE bytes[4] = {static_cast<ce::BYTE>(value), static_cast<ce::BYTE>(value >> 8),
                             static_cast<ce::BYTE>(value >> 16), static_cast<ce::BYTE>(value >> 24)};
  return ce::RegSetValueExW(key, name, 0, ce::REG_DWORD, bytes, 4) == ce::ERROR_SUCCESS;
}

// The handle of an active device whose "Name" is "EEI1:", read from its Active key.
bool ActiveEepromHandle(ce::HKEY active, const wchar_t* subKey, ce::HANDLE& handle) {
  ce::HKEY key = nullptr;
  if (ce::RegOpenKeyExW(active, subKey, 0, 0, &key) != ce::ERROR_SUCCESS) return false;
  ce::UniqueKey owner(key);
  // 40 bytes hold up to 20 UTF-16 units; a longer name fails the query and so never matches.
  ce::BYTE name[40] = {};
  ce::DWORD type = 0, size = sizeof name;
  bool found = ce::RegQueryValueExW(key, L"Name", nullptr, &type, name, &size) == ce::ERROR_SUCCESS &&
               type == ce::REG_SZ;
  const std::string wanted = Utf16(kDeviceName).substr(0, 10);  // "EEI1:" without its zero
  // The size check keeps a short name from being compared beyond the bytes the query returned.
  found = found && size >= wanted.size() && std::string(reinterpret_cast<char*>(name), wanted.size()) == wanted;
  ce::BYTE value[4] = {};
  size = sizeof value;
  found = found && ce::RegQueryValueExW(key, L"Hnd", nullptr, &type, value, &size) == ce::ERROR_SUCCESS &&
          type == ce::REG_DWORD && size == 4;
  if (!found) return false;
  // value[3] is widened to 32 bits first so that shifting it by 24 cannot overflow a signed int.
  const std::uintptr_t number = value[0] | value[1] << 8 | value[2] << 16 | static_cast<std::uint32_t>(value[3]) << 24;
  handle = reinterpret_cast<ce::HANDLE>(number);
  return true;
}

// Deactivates every active "EEI1:" device that can be (only those of this process can). The Active
// keys are listed first, so that a deactivation, which removes its key, skips none of the others.
void DeactivateEepromDevices() {
  ce::HKEY active = nullptr;
  if (ce::RegOpenKeyExW(ce::HKEY_LOCAL_MACHINE, kActiveRoot, 0, 0, &active) != ce::ERROR_SUCCESS) return;
  ce::UniqueKey owner(active);
  std::vector<std::wstring> names;
  // Enumeration stops at the first non-success, whether that is the end of the list or an error.
  for (ce::DWORD index = 0;; ++index) {
    wchar_t name[256];
    // Reset on every pass, since RegEnumKeyExW overwrites it with the length of the name it
    // returned.
    ce::DWORD length = 256;
    if (ce::RegEnumKeyExW(active, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ce::ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  for (const std::wstring& name : names) {
    ce::HANDLE handle = nullptr;
    // The key is deleted only after a successful deactivation.
    if (ActiveEepromHandle(active, name.c_str(), handle) && ce::DeactivateDevice(handle))
      ce::RegDeleteKeyW(active, name.c_str());  // normally gone with the device already
  }
}

bool WriteDriverKey() {
  // The parent key belongs to the persistent registry: were it made volatile here, no driver key
  // that must survive a boot could be written under it any more.
  ce::HKEY key = nullptr;
  if (ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, L"Drivers\\BuiltIn", 0, nullptr, ce::REG_OPTION_NON_VOLATILE, 0,
                          nullptr, &key, nullptr) == ce::ERROR_SUCCESS)
    ce::UniqueKey(key).reset();  // it only had to be there
  // Deleting first leaves no value of an earlier key behind; the result is ignored because the key
  // is usually absent.
  ce::RegDeleteKeyW(ce::HKEY_LOCAL_MACHINE, kDriverKey);
  // A volatile key does not survive a reboot, so it must be written on every open.
  if (ce::RegCreateKeyExW(ce::HKEY_LOCAL_MACHINE, kDriverKey, 0, nullptr, ce::REG_OPTION_VOLATILE, 0, nullptr, &key,
                          nullptr) != ce::ERROR_SUCCESS)
    return false;
  ce::UniqueKey owner(key);
  // The chain stops at the first failed value; OpenEeprom then removes the partly written key.
  return SetString(key, L"Prefix", L"EEI") && SetDword(key, L"Index", 1) && SetDword(key, L"Order", 100) &&
         SetString(key, L"Dll", L"Serom.dll");
}

bool Control(const EepromDevice& device, ce::DWORD code, void* in, ce::DWORD inSize, void* out, ce::DWORD outSize) {
  ce::DWORD returned = 0;
  // Success also needs the driver to return exactly outSize bytes; with outSize 0, as for setting
  // the position, it must return none.
  return ce::DeviceIoControl(device.file.get(), code, in, inSize, out, outSize, &returned, nullptr) && returned == outSize;
}

// Checks the range and sets the position: kTagOk or the failure's code.
std::int32_t Position(const EepromDevice& device, int offset, const void* buffer, int length,
                      std::int32_t beyondEnd) {
  // A null buffer is refused before the driver is asked for its size.
  if (!buffer) return kTagBadLength;
  std::uint16_t size = 0;
  if (GetEepromSize(device, size) != kTagOk) return kTagDeviceFailed;
  // With a 4096-byte EEPROM, offset 4090 and length 8 end at 4098 and are refused, while a range
  // ending exactly at 4096 passes.
  if (offset < 0 || length < 0 || offset + length > size) return beyondEnd;
  // Little-endian 16 bits; the offset fits because it cannot exceed the 16-bit size.
  ce::BYTE position[2] = {static_cast<ce::BYTE>(offset), static_cast<ce::BYTE>(offset >> 8)};
  // A refused position would move the bytes to wherever the last transfer ended.
  if (length > 0 && !Control(device, serom::IOCTL_EEI_SET_POSITION, position, 2, nullptr, 0)) return kTagDeviceFailed;
  return kTagOk;
}

}  // namespace

bool OpenEeprom(EepromDevice& device) {
  // Cleared so that a later error code comes from these steps and not from an earlier call.
  ce::SetLastError(0);
  DeactivateEepromDevices();
  if (!WriteDriverKey()) {
    RemoveDriverKey();
    return false;
  }
  // Both a null handle and INVALID_HANDLE_VALUE count as failure.
  ce::HANDLE activation = ce::ActivateDevice(kDriverKey, 0);
  if (!activation || activation == ce::INVALID_HANDLE_VALUE) {
    RemoveDriverKey();
    return false;
  }
  ce::HANDLE file = ce::CreateFileW(kDeviceName, ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                                    ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == ce::INVALID_HANDLE_VALUE || !file) {
    // Undoing runs in reverse order: deactivation first, then the key.
    ce::DeactivateDevice(activation);
    RemoveDriverKey();
    return false;
  }
  // The device is filled in only once every step has succeeded, so a failed open leaves it closed.
  device.file.reset(file);
  device.activation = activation;
  return true;
}

bool CloseEeprom(EepromDevice& device) {
  if (!device.IsOpen()) return false;
  // The handle is closed before the driver is deactivated; the result reports only the close.
  const bool closed = device.file.Close() != ce::FALSE;
  ce::DeactivateDevice(device.activation);
  DeactivateEepromDevices();
  // Resetting the struct makes IsOpen false and drops the activation handle.
  device = EepromDevice{};
  return closed;
}

void RemoveDriverKey() { ce::RegDeleteKeyW(ce::HKEY_LOCAL_MACHINE, kDriverKey); }

std::int32_t GetEepromSize(const EepromDevice& device, std::uint16_t& size) {
  // Zeroed first, so every failure reports a size of 0.
  size = 0;
  if (!device.IsOpen()) return kTagNotOpen;
  ce::BYTE answer[2] = {};
  if (!Control(device, serom::IOCTL_EEI_GET_SIZE, nullptr, 0, answer, 2)) return kTagDeviceFailed;
  size = static_cast<std::uint16_t>(answer[0] | answer[1] << 8);
  return kTagOk;
}

std::int32_t ReadEeprom(const EepromDevice& device, int offset, std::uint8_t* buffer, int length) {
  // Position's kTagOk is zero, so any nonzero code is returned at once.
  if (std::int32_t error = Position(device, offset, buffer, length, kTagReadBeyondEnd)) return error;
  // A zero length after a passing check reads nothing, even at offset equal to the size.
  if (length == 0) return kTagOk;
  ce::DWORD moved = 0;
  // A short read counts as a device failure, just like a refused one.
  if (!ce::ReadFile(device.file.get(), buffer, static_cast<ce::DWORD>(length), &moved, nullptr) ||
      moved != static_cast<ce::DWORD>(length))
    return kTagDeviceFailed;
  return kTagOk;
}

std::int32_t WriteEeprom(const EepromDevice& device, int offset, const std::uint8_t* bytes, int length) {
  // Past the end, a write reports kTagNoRoom rather than kTagReadBeyondEnd.
  if (std::int32_t error = Position(device, offset, bytes, length, kTagNoRoom)) return error;
  if (length == 0) return kTagOk;
  ce::DWORD moved = 0;
  if (!ce::WriteFile(device.file.get(), bytes, static_cast<ce::DWORD>(length), &moved, nullptr) ||
      moved != static_cast<ce::DWORD>(length))
    return kTagDeviceFailed;
  return kTagOk;
}

}  // namespace tagvault
