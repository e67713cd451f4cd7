// The stream driver's entry points. One device context serves the whole driver and is also the
// open context: the chip has one address counter, so one opener at a time.
#include <cstring>
#include <memory>
#include <new>

#include "EepromBus.h"
#include "ce/devmgr.h"
#include "serom/Serom.h"

namespace serom {
namespace {

constexpr ce::DWORD kFrequencyHz = 300000;
constexpr ce::BYTE kOwnAddress = 0x10;

struct DeviceContext {
  bool initialised = false;  // between Init and Deinit
  bool open = false;
  ce::DWORD access = 0;
  ce::HANDLE bus = nullptr;
  std::unique_ptr<ce::BYTE[]> scratch;
  ce::WORD size = 0;
  ce::DWORD position = 0;
  ce::DWORD info = 0;
  I2cLibrary i2c;
  short opens = 0;
};

DeviceContext gDevice;

// A process that ends with the device still open closes it from another library's exit handler,
// which may run after the context above was destroyed: from then on no handle names it.
bool gDeviceGone = false;
struct GoneMark {
  ~GoneMark() { gDeviceGone = true; }
} gGoneMark;  // made after the context, so destroyed before it

DeviceContext* Context(ce::DWORD_PTR handle) {
  return handle == reinterpret_cast<ce::DWORD_PTR>(&gDevice) && !gDeviceGone && gDevice.initialised ? &gDevice
                                                                                                    : nullptr;
}

// Gives up the bus handle and the scratch buffer; the I2C library stays loaded for the next open.
// False when the bus would not close.
bool Release(DeviceContext& device) {
  bool closed = true;
  if (device.bus) closed = device.i2c.closeHandle(device.bus) != ce::FALSE;
  device.bus = nullptr;
  device.scratch.reset();
  device.open = false;
  if (device.opens > 0) --device.opens;
  return closed;
}

ce::DWORD Fail(ce::DWORD error) {
  ce::SetLastError(error);
  return 0;
}

// The checks that come before a transfer, in their order: the status, or 0.
ce::DWORD CheckTransfer(DeviceContext* device, const void* buffer, ce::DWORD count) {
  if (!device) return ce::ERROR_INVALID_HANDLE;
  if (!device->open) return ce::ERROR_WRITE_FAULT;
  if (static_cast<std::uint64_t>(device->position) + count > device->size) return kStatusBeyondEnd;
  if (!device->scratch) return kStatusNoBuffer;
  if (!buffer && count > 0) return ce::ERROR_INVALID_PARAMETER;
  return 0;
}

// A get request: succeeds when the caller's buffer has exactly the answer's size.
ce::BOOL Answer(const void* value, ce::DWORD size, ce::BYTE* out, ce::DWORD outSize, ce::DWORD* returned) {
  if (!out || outSize != size) {
    ce::SetLastError(ce::ERROR_INVALID_PARAMETER);
    return ce::FALSE;
  }
  std::memcpy(out, value, size);
  if (returned) *returned = size;
  return ce::TRUE;
}

}  // namespace
}  // namespace serom

using serom::gDevice;

extern "C" __attribute__((visibility("default"))) ce::DWORD_PTR EEI_Init(ce::LPCWSTR, ce::LPCVOID) {
  // A second activation would take the context from under the first one's opener.
  if (gDevice.initialised) return serom::Fail(ce::ERROR_DEVICE_IN_USE);
  gDevice.initialised = true;
  gDevice.size = static_cast<ce::WORD>(serom::kEepromSize);
  gDevice.info = serom::kInfoWord;
  gDevice.position = 0;
  return reinterpret_cast<ce::DWORD_PTR>(&gDevice);
}

extern "C" __attribute__((visibility("default"))) ce::BOOL EEI_Deinit(ce::DWORD_PTR deviceContext) {
  serom::DeviceContext* device = serom::Context(deviceContext);
  if (!device) {
    ce::SetLastError(ce::ERROR_INVALID_HANDLE);
    return ce::FALSE;
  }
  if (device->open) serom::Release(*device);
  device->access = 0;
  device->opens = 0;
  device->i2c.Free();
  device->initialised = false;
  return ce::TRUE;
}

extern "C" __attribute__((visibility("default"))) ce::DWORD_PTR EEI_Open(ce::DWORD_PTR deviceContext,
                                                                         ce::DWORD access, ce::DWORD) {
  serom::DeviceContext* device = serom::Context(deviceContext);
  if (!device) return serom::Fail(ce::ERROR_INVALID_HANDLE);
  if (device->open || device->opens != 0) return serom::Fail(serom::ERROR_INTERNAL_ERROR);
  std::unique_ptr<ce::BYTE[]> scratch(new (std::nothrow) ce::BYTE[device->size]);
  if (!scratch) return serom::Fail(serom::ERROR_INTERNAL_ERROR);
  if (ce::DWORD error = device->i2c.Load()) return serom::Fail(error);

  ce::HANDLE bus = device->i2c.openHandle(L"I2C1:");
  if (!bus || bus == ce::INVALID_HANDLE_VALUE) {
    device->i2c.Free();
    return serom::Fail(serom::ERROR_BAD_DEVICE);
  }
  const bool master = device->i2c.setMasterMode(bus) != ce::FALSE;
  const bool frequency = device->i2c.setFrequency(bus, serom::kFrequencyHz) != ce::FALSE;
  const bool own = device->i2c.setSelfAddr(bus, serom::kOwnAddress) != ce::FALSE;
  if (!master || !frequency || !own) {
    device->i2c.closeHandle(bus);
    device->i2c.Free();
    return serom::Fail(serom::ERROR_BAD_DEVICE);
  }
  device->bus = bus;
  device->scratch = std::move(scratch);
  device->open = true;
  ++device->opens;
  device->access = access;
  device->position = 0;
  ce::SetLastError(0);
  return deviceContext;
}

extern "C" __attribute__((visibility("default"))) ce::BOOL EEI_Close(ce::DWORD_PTR openContext) {
  serom::DeviceContext* device = serom::Context(openContext);
  if (!device) {
    ce::SetLastError(ce::ERROR_INVALID_HANDLE);
    return ce::FALSE;
  }
  if (!device->open) return ce::FALSE;
  // The device is closed either way; a bus that would not close is reported.
  if (!serom::Release(*device)) {
    ce::SetLastError(ce::ERROR_INVALID_HANDLE);
    return ce::FALSE;
  }
  ce::SetLastError(0);
  return ce::TRUE;
}

extern "C" __attribute__((visibility("default"))) ce::DWORD EEI_Read(ce::DWORD_PTR openContext, ce::LPVOID buffer,
                                                                     ce::DWORD count) {
  serom::DeviceContext* device = serom::Context(openContext);
  ce::DWORD status = serom::CheckTransfer(device, buffer, count);
  if (!status &&
      serom::BlockRead(device->i2c, device->bus, device->position, device->scratch.get(), count) != serom::kBusOk)
    status = serom::kStatusBusFailure;
  ce::SetLastError(status);
  if (status) return 0xFFFFFFFF;
  if (count) std::memcpy(buffer, device->scratch.get(), count);
  device->position += count;
  return count;
}

extern "C" __attribute__((visibility("default"))) ce::DWORD EEI_Write(ce::DWORD_PTR openContext, ce::LPCVOID buffer,
                                                                      ce::DWORD count) {
  serom::DeviceContext* device = serom::Context(openContext);
  ce::DWORD status = serom::CheckTransfer(device, buffer, count);
  if (!status && serom::BlockWrite(device->i2c, device->bus, device->position, static_cast<const ce::BYTE*>(buffer),
                                   count) != serom::kBusOk)
    status = serom::kStatusBusFailure;
  ce::SetLastError(status);
  if (status) return 0xFFFFFFFF;
  device->position += count;
  return count;
}

extern "C" __attribute__((visibility("default"))) ce::BOOL EEI_IOControl(ce::DWORD_PTR openContext, ce::DWORD code,
                                                                         ce::BYTE* in, ce::DWORD inSize,
                                                                         ce::BYTE* out, ce::DWORD outSize,
                                                                         ce::DWORD* returned) {
  serom::DeviceContext* device = serom::Context(openContext);
  if (!device) {
    ce::SetLastError(ce::ERROR_INVALID_HANDLE);
    return ce::FALSE;
  }
  switch (code) {
    case serom::IOCTL_EEI_SET_POSITION: {
      const ce::DWORD position = in && inSize == 2 ? static_cast<ce::DWORD>(in[0] | in[1] << 8) : device->size;
      if (position >= device->size) break;
      device->position = position;
      return ce::TRUE;
    }
    case serom::IOCTL_EEI_GET_POSITION: {
      const ce::BYTE position[2] = {static_cast<ce::BYTE>(device->position), static_cast<ce::BYTE>(device->position >> 8)};
      return serom::Answer(position, 2, out, outSize, returned);
    }
    case serom::IOCTL_EEI_GET_SIZE: {
      const ce::BYTE size[2] = {static_cast<ce::BYTE>(device->size), static_cast<ce::BYTE>(device->size >> 8)};
      return serom::Answer(size, 2, out, outSize, returned);
    }
    case serom::IOCTL_EEI_NOP:
      return ce::TRUE;
    case serom::IOCTL_EEI_GET_INFO: {
      const ce::BYTE info[4] = {static_cast<ce::BYTE>(device->info), static_cast<ce::BYTE>(device->info >> 8),
                                static_cast<ce::BYTE>(device->info >> 16), static_cast<ce::BYTE>(device->info >> 24)};
      return serom::Answer(info, 4, out, outSize, returned);
    }
    default:
      break;
  }
  ce::SetLastError(ce::ERROR_INVALID_PARAMETER);
  return ce::FALSE;
}
