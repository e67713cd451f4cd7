// The board's I2C library "i2csdk.dll", built into the layer: its functions (loaded by name through
// the library map, or called directly) and its transfer records.
//
// The bus "I2C1:" carries the board's 2 KB serial EEPROM: eight 256-byte blocks answering at the
// 7-bit addresses 0x50-0x57, kept in the panel's dev/eeprom.bin (a missing file reads as erased,
// 0xFF). A write packet's first byte sets the word address within its block, the bytes after it
// are written from there, wrapping within their 16-byte page. The bytes are stored when the
// transfer ends after that packet; a packet followed by a read only sets the address (a repeated
// start abandons the write, as on the chip). A read packet answers bytes from the current address,
// which runs on across blocks and wraps after the last byte.
//
// Every call is a request to the device "I2C1:": logged in dev/log/I2C1.log and failed by an
// injected fault "I2C1:" (or "I2C1:0x<code>" for one of the codes below).
#pragma once

#include "ce/types.h"

namespace ce {

constexpr BYTE I2C_WRITE = 1;
constexpr BYTE I2C_READ = 2;

struct I2C_PACKET {
  BYTE address;    // 7-bit device address
  BYTE direction;  // I2C_WRITE or I2C_READ
  BYTE* buffer;    // bytes to send, or room for the bytes received
  WORD length;
};

struct I2C_TRANSFER_BLOCK {
  I2C_PACKET* packets;  // sent in order, with a repeated start between them
  DWORD count;
};

constexpr BYTE EEPROM_I2C_ADDRESS = 0x50;  // block 0; block n answers at 0x50 + n
constexpr DWORD EEPROM_SIZE = 2048;
constexpr DWORD EEPROM_PAGE = 16;

// INVALID_HANDLE_VALUE with the last error when the bus cannot be opened (2 for a name other than
// "I2C1:").
HANDLE I2COpenHandle(LPCWSTR busName);
BOOL I2CCloseHandle(HANDLE bus);
// A bus handle starts in master mode; in slave mode transfers fail with 21.
BOOL I2CSetMasterMode(HANDLE bus);
BOOL I2CSetSlaveMode(HANDLE bus);
// 1 Hz to 1 MHz, else 87.
BOOL I2CSetFrequency(HANDLE bus, DWORD frequency);
// A 7-bit address, else 87.
BOOL I2CSetSelfAddr(HANDLE bus, BYTE address);
// Runs the packets of the block. FALSE with the last error: 87 for a bad packet (no buffer,
// length 0 read, unknown direction, no packets), 31 when no device answers at a packet's address
// (nothing of that transfer is stored), 21 in slave mode, 6 for a handle that is no bus.
BOOL I2CTransfer(HANDLE bus, I2C_TRANSFER_BLOCK* block);

using PFN_I2COpenHandle = HANDLE (*)(LPCWSTR);
using PFN_I2CCloseHandle = BOOL (*)(HANDLE);
using PFN_I2CSetMasterMode = BOOL (*)(HANDLE);
using PFN_I2CSetSlaveMode = BOOL (*)(HANDLE);
using PFN_I2CSetFrequency = BOOL (*)(HANDLE, DWORD);
using PFN_I2CSetSelfAddr = BOOL (*)(HANDLE, BYTE);
using PFN_I2CTransfer = BOOL (*)(HANDLE, I2C_TRANSFER_BLOCK*);

// The control codes of "I2C1:" behind the functions. A transfer's request carries the packets as
// bytes: for each, address, direction, length (16-bit little-endian) and, for a write, its bytes;
// its answer is the bytes read, in packet order.
constexpr DWORD IOCTL_I2C_SET_MASTER_MODE = 0x00340000;
constexpr DWORD IOCTL_I2C_SET_SLAVE_MODE = 0x00340004;
constexpr DWORD IOCTL_I2C_SET_FREQUENCY = 0x00340008;
constexpr DWORD IOCTL_I2C_SET_SELF_ADDRESS = 0x0034000C;
constexpr DWORD IOCTL_I2C_TRANSFER = 0x00340010;

}  // namespace ce
