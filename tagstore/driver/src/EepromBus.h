// The EEPROM's byte transfers over the board's I2C library, loaded by name.
#pragma once

#include "ce/handle.h"
#include "ce/i2c.h"

namespace serom {

struct I2cLibrary {
  ce::UniqueModule module;
  ce::PFN_I2COpenHandle openHandle = nullptr;
  ce::PFN_I2CCloseHandle closeHandle = nullptr;
  ce::PFN_I2CSetSlaveMode setSlaveMode = nullptr;  // resolved with the others, never called
  ce::PFN_I2CSetMasterMode setMasterMode = nullptr;
  ce::PFN_I2CSetFrequency setFrequency = nullptr;
  ce::PFN_I2CSetSelfAddr setSelfAddr = nullptr;
  ce::PFN_I2CTransfer transfer = nullptr;

  // Loads "i2csdk.dll" and resolves its seven functions: 0, or the open's error code.
  ce::DWORD Load();
  void Free();
};

// Results of the block operations.
constexpr int kBusOk = 0;
constexpr int kBusNoData = -3;
constexpr int kBusFailed = -4;
constexpr int kBusOutOfRange = -5;

// Byte address a of the 2048-byte chip: block a / 256 answers at 7-bit address 0x50 + block,
// word address a % 256. Writes go one byte per transfer, each followed by the chip's 6 ms write
// time, in runs that never cross a 16-byte page or a block; reads one combined transfer per byte,
// in runs that never cross a block.
int BlockWrite(const I2cLibrary& i2c, ce::HANDLE bus, ce::DWORD address, const ce::BYTE* data, ce::DWORD count);
int BlockRead(const I2cLibrary& i2c, ce::HANDLE bus, ce::DWORD address, ce::BYTE* buffer, ce::DWORD count);

}  // namespace serom
