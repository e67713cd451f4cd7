// "I2C1:", the board's I2C bus, and the built-in "i2csdk.dll" whose functions drive it.
#include <vector>

#include "ce/i2c.h"
#include "ce/library.h"
#include "devices/DeviceNamespace.h"
#include "devices/misc/Eeprom.h"
#include "devices/misc/DeviceRecords.h"
#include "library/builtin_modules.h"
#include "panel/modules.h"

namespace ce {
namespace {

// This is the only bus name. I2COpenHandle compares against it without regard to case and always
// opens this spelling.
constexpr const wchar_t* kBusName = L"I2C1:";

// Packets as the transfer request carries them: address, direction, 16-bit length, write bytes.
std::string EncodePackets(const I2C_TRANSFER_BLOCK& block, DWORD& readBytes) {
  // Each packet becomes a four-byte header (address, direction, length low byte, high byte),
  // followed by its bytes only for writes. For example, a 2-byte write adds 6 bytes, while a
  // 16-byte read adds 4 bytes to the request and 16 to readBytes.
  std::string bytes;
  readBytes = 0;
  for (DWORD i = 0; i < block.count; ++i) {
    const auto& p = block.packets[i];
    bytes += static_cast<char>(p.address);
    bytes += static_cast<char>(p.direction);
    bytes += static_cast<char>(p.length & 0xFF);
    bytes += static_cast<char>(p.length >> 8);
    if (p.direction == I2C_WRITE) bytes.append(reinterpret_cast<const char*>(p.buffer), p.length);
    else readBytes += p.length;
  }
  return bytes;
}

// This decodes what EncodePackets builds and appends to packets. It answers false on a header cut
// short, write data running past size, a zero-length read, an unknown direction, or an empty
// request. The summed readBytes lets the caller check the output size before any transfer.
bool DecodePackets(const BYTE* in, DWORD size, std::vector<detail::I2cPacketBytes>& packets, DWORD& readBytes) {
  readBytes = 0;
  DWORD pos = 0;
  while (pos < size) {
    if (size - pos < 4) return false;
    detail::I2cPacketBytes p;
    p.address = in[pos];
    p.direction = in[pos + 1];
    p.length = static_cast<WORD>(in[pos + 2] | in[pos + 3] << 8);
    pos += 4;
    if (p.direction == I2C_WRITE) {
      if (size - pos < p.length) return false;
      p.data.assign(reinterpret_cast<const char*>(in + pos), p.length);
      pos += p.length;
    } else if (p.direction == I2C_READ) {
      if (p.length == 0) return false;
      readBytes += p.length;
    } else {
      return false;
    }
    packets.push_back(std::move(p));
  }
  return !packets.empty();
}

// Each open handle has its own mode, starting as master. Frequency and own address are checked but
// not kept.
class Bus : public detail::DeviceInstance {
 public:
  explicit Bus(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}

  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) override {
    done = 0;
    switch (code) {
      case IOCTL_I2C_SET_MASTER_MODE:
        master_ = true;
        return 0;
      case IOCTL_I2C_SET_SLAVE_MODE:
        master_ = false;
        return 0;
      case IOCTL_I2C_SET_FREQUENCY: {
        if (!in || inSize < 4) return ERROR_INVALID_PARAMETER;
        DWORD hz = detail::GetLe32(in);
        if (hz == 0 || hz > 1000000) return ERROR_INVALID_PARAMETER;
        return 0;
      }
      case IOCTL_I2C_SET_SELF_ADDRESS:
        if (!in || inSize < 1 || in[0] > 0x7F) return ERROR_INVALID_PARAMETER;
        return 0;
      case IOCTL_I2C_TRANSFER: {
        std::vector<detail::I2cPacketBytes> packets;
        DWORD readBytes = 0;
        if (!in || !DecodePackets(in, inSize, packets, readBytes)) return ERROR_INVALID_PARAMETER;
        // The checks run in a fixed order: a malformed request or a short buffer is reported
        // before the slave-mode refusal.
        if (outSize < readBytes) return ERROR_INSUFFICIENT_BUFFER;
        if (!master_) return ERROR_NOT_READY;
        std::string received;
        if (DWORD error = detail::EepromTransfer(*panel_, packets, received)) return error;
        // EepromTransfer appends one byte per requested read byte, so received is exactly
        // readBytes long, which fits in outSize.
        if (!received.empty()) std::copy(received.begin(), received.end(), out);
        done = static_cast<DWORD>(received.size());
        return 0;
      }
      default:
        return ERROR_NOT_SUPPORTED;
    }
  }

 private:
  std::shared_ptr<Panel> panel_;
  bool master_ = true;
};

const bool kI2cBusRegistered = [] {
  detail::RegisterDevice(kBusName, [](const detail::DeviceOpenRequest&, DWORD&) {
    return std::make_shared<Bus>(Panel::CurrentShared());
  });
  return true;
}();

// Requests go through DeviceHandle::IoControl, so injected faults and the request log apply to
// them. The dynamic_cast turns away handles of other devices, and scratch takes the count when the
// caller passes no done.
BOOL Request(HANDLE bus, DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* done) {
  auto device = detail::LookupHandleAs<detail::DeviceHandle>(bus);
  if (!device || !dynamic_cast<Bus*>(&device->Instance())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD scratch = 0;
  if (DWORD error = device->IoControl(code, in, inSize, out, outSize, done ? done : &scratch)) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

// Unlike DeviceFail, this failure answers INVALID_HANDLE_VALUE.
HANDLE I2COpenHandle(LPCWSTR busName) {
  if (!busName || !detail::EqualsNoCase(busName, kBusName)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return detail::OpenDeviceHandle(kBusName, 0, 0);
}

// Only a bus handle is closed here; any other handle fails without being closed.
BOOL I2CCloseHandle(HANDLE bus) {
  auto device = detail::LookupHandleAs<detail::DeviceHandle>(bus);
  if (!device || !dynamic_cast<Bus*>(&device->Instance())) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(bus);
}

BOOL I2CSetMasterMode(HANDLE bus) { return Request(bus, IOCTL_I2C_SET_MASTER_MODE, nullptr, 0, nullptr, 0, nullptr); }

BOOL I2CSetSlaveMode(HANDLE bus) { return Request(bus, IOCTL_I2C_SET_SLAVE_MODE, nullptr, 0, nullptr, 0, nullptr); }

BOOL I2CSetFrequency(HANDLE bus, DWORD frequency) {
  BYTE in[4];
  // The frequency is sent little-endian, the way Bus reads it back with GetLe32.
  detail::PutLe32(in, frequency);
  return Request(bus, IOCTL_I2C_SET_FREQUENCY, in, sizeof in, nullptr, 0, nullptr);
}

BOOL I2CSetSelfAddr(HANDLE bus, BYTE address) {
  return Request(bus, IOCTL_I2C_SET_SELF_ADDRESS, &address, 1, nullptr, 0, nullptr);
}

// Every packet is checked first, then the whole block goes out as one request. The answer is split
// back into the read packets in order: reads of 2 and 3 bytes receive answer bytes 0–1 and 2–4.
BOOL I2CTransfer(HANDLE bus, I2C_TRANSFER_BLOCK* block) {
  if (!block || !block->packets || block->count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (DWORD i = 0; i < block->count; ++i) {
    const auto& p = block->packets[i];
    if (p.length && !p.buffer) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  DWORD readBytes = 0;
  std::string request = EncodePackets(*block, readBytes);
  std::string answer(readBytes, '\0');
  DWORD done = 0;
  if (!Request(bus, IOCTL_I2C_TRANSFER, request.data(), static_cast<DWORD>(request.size()),
               readBytes ? answer.data() : nullptr, readBytes, &done))
    return FALSE;
  DWORD pos = 0;
  for (DWORD i = 0; i < block->count; ++i) {
    auto& p = block->packets[i];
    if (p.direction != I2C_READ) continue;
    // The pos < done bound leaves the rest of the read buffers untouched if fewer bytes came back.
    for (WORD j = 0; j < p.length && pos < done; ++j) p.buffer[j] = static_cast<BYTE>(answer[pos++]);
  }
  return TRUE;
}

namespace detail {

// Called by the loader before its first lookup.
void RegisterI2cSdkModule() {
  // The loader resolves the DLL's exports by name from this table.
  RegisterBuiltinModule(L"i2csdk.dll", {{"I2COpenHandle", AsProc(&I2COpenHandle)},
                                        {"I2CCloseHandle", AsProc(&I2CCloseHandle)},
                                        {"I2CSetMasterMode", AsProc(&I2CSetMasterMode)},
                                        {"I2CSetSlaveMode", AsProc(&I2CSetSlaveMode)},
                                        {"I2CSetFrequency", AsProc(&I2CSetFrequency)},
                                        {"I2CSetSelfAddr", AsProc(&I2CSetSelfAddr)},
                                        {"I2CTransfer", AsProc(&I2CTransfer)}});
}

}  // namespace detail
}  // namespace ce
