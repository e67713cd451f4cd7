#include "EepromBus.h"

#include "ce/library.h"
#include "ce/time.h"
#include "serom/Serom.h"

namespace serom {
namespace {

constexpr ce::DWORD kLastAddress = kEepromSize - 1;
constexpr ce::DWORD kBlock = 256;
constexpr ce::DWORD kPage = 16;
constexpr ce::DWORD kWriteTimeMs = 6;

// The 7-bit address of the block holding byte a (the 8-bit bus address 0xA0 + 2 * block, shifted).
ce::BYTE DeviceAddress(ce::DWORD a) { return static_cast<ce::BYTE>(ce::EEPROM_I2C_ADDRESS + a / kBlock); }

template <typename F>
bool Resolve(ce::HMODULE module, const wchar_t* name, F& f) {
  f = reinterpret_cast<F>(ce::GetProcAddressW(module, name));
  return f != nullptr;
}

}  // namespace

ce::DWORD I2cLibrary::Load() {
  if (!module) {
    module.reset(ce::LoadLibraryW(L"i2csdk.dll"));
    if (!module) return ERROR_DLL_INIT_FAILED;
  }
  const ce::HMODULE m = module.get();
  const bool resolved = Resolve(m, L"I2COpenHandle", openHandle) & Resolve(m, L"I2CCloseHandle", closeHandle) &
                        Resolve(m, L"I2CSetSlaveMode", setSlaveMode) & Resolve(m, L"I2CSetMasterMode", setMasterMode) &
                        Resolve(m, L"I2CSetFrequency", setFrequency) & Resolve(m, L"I2CSetSelfAddr", setSelfAddr) &
                        Resolve(m, L"I2CTransfer", transfer);
  if (!resolved) {
    Free();
    return E_POINTER;
  }
  return 0;
}

void I2cLibrary::Free() { *this = I2cLibrary{}; }

int BlockWrite(const I2cLibrary& i2c, ce::HANDLE bus, ce::DWORD address, const ce::BYTE* data, ce::DWORD count) {
  if (!data) return kBusNoData;
  if (count == 0) return kBusOk;
  if (address > kLastAddress || count - 1 > kLastAddress - address) return kBusOutOfRange;
  ce::DWORD done = 0;
  while (done < count) {
    // One run: word address and data byte per transfer, up to the next page or block.
    ce::BYTE bytes[2] = {static_cast<ce::BYTE>((address + done) % kBlock), 0};
    ce::I2C_PACKET packet{DeviceAddress(address + done), ce::I2C_WRITE, bytes, 2};
    do {
      bytes[1] = data[done];
      ce::I2C_TRANSFER_BLOCK block{&packet, 1};
      const bool sent = i2c.transfer(bus, &block) != ce::FALSE;
      ce::Sleep(kWriteTimeMs);  // the chip is busy writing, or recovering from the failure
      if (!sent) return kBusFailed;
      ++bytes[0];
      ++done;
    } while (done < count && (address + done) % kPage != 0);
  }
  return kBusOk;
}

int BlockRead(const I2cLibrary& i2c, ce::HANDLE bus, ce::DWORD address, ce::BYTE* buffer, ce::DWORD count) {
  if (!buffer) return kBusNoData;
  if (count == 0) return kBusOk;
  if (address > kLastAddress || count - 1 > kLastAddress - address) return kBusOutOfRange;
  ce::DWORD done = 0;
  while (done < count) {
    // One run: the word address alone sets the chip's counter (sending a data byte behind it
    // would make it a write), then one byte is read, up to the next block.
    ce::BYTE word = static_cast<ce::BYTE>((address + done) % kBlock);
    ce::BYTE received = 0;
    const ce::BYTE device = DeviceAddress(address + done);
    ce::I2C_PACKET packets[2] = {{device, ce::I2C_WRITE, &word, 1}, {device, ce::I2C_READ, &received, 1}};
    do {
      ce::I2C_TRANSFER_BLOCK block{packets, 2};
      if (!i2c.transfer(bus, &block)) return kBusFailed;
      buffer[done] = received;
      ++word;
      ++done;
    } while (done < count && (address + done) % kBlock != 0);
  }
  return kBusOk;
}

}  // namespace serom
