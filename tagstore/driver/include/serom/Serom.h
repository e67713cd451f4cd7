// Serom: the stream driver "EEI1:" that presents the board's 2 KB serial EEPROM as a seekable byte
// device. The device manager calls the entry points; everyone else reaches them through
// CreateFileW, ReadFile, WriteFile and DeviceIoControl on "EEI1:".
#pragma once

#include "ce/types.h"

namespace serom {

// Control codes of "EEI1:".
constexpr ce::DWORD IOCTL_EEI_SET_POSITION = 0x222000;  // in: 2 bytes, the new position (below the size)
constexpr ce::DWORD IOCTL_EEI_GET_POSITION = 0x222040;  // out: exactly 2 bytes
constexpr ce::DWORD IOCTL_EEI_GET_SIZE = 0x222080;      // out: exactly 2 bytes
constexpr ce::DWORD IOCTL_EEI_NOP = 0x22A0C0;
constexpr ce::DWORD IOCTL_EEI_GET_INFO = 0x22A100;      // out: exactly 4 bytes

constexpr ce::DWORD kEepromSize = 2048;
constexpr ce::DWORD kInfoWord = 0x01010000;

// Read and write failures, as the thread's last error.
constexpr ce::DWORD kStatusBeyondEnd = 0xC0000030;
constexpr ce::DWORD kStatusNoBuffer = 0xC0000017;
constexpr ce::DWORD kStatusBusFailure = 0xC0000185;
// Open failures.
constexpr ce::DWORD ERROR_INTERNAL_ERROR = 1359;
constexpr ce::DWORD ERROR_DLL_INIT_FAILED = 1154;
constexpr ce::DWORD ERROR_BAD_DEVICE = 1200;
constexpr ce::DWORD E_POINTER = 0x80004003;

}  // namespace serom

extern "C" {
ce::DWORD_PTR EEI_Init(ce::LPCWSTR activeKey, ce::LPCVOID clientInfo);
ce::BOOL EEI_Deinit(ce::DWORD_PTR deviceContext);
ce::DWORD_PTR EEI_Open(ce::DWORD_PTR deviceContext, ce::DWORD access, ce::DWORD shareMode);
ce::BOOL EEI_Close(ce::DWORD_PTR openContext);
ce::DWORD EEI_Read(ce::DWORD_PTR openContext, ce::LPVOID buffer, ce::DWORD count);
ce::DWORD EEI_Write(ce::DWORD_PTR openContext, ce::LPCVOID buffer, ce::DWORD count);
ce::BOOL EEI_IOControl(ce::DWORD_PTR openContext, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                       ce::DWORD outSize, ce::DWORD* returned);
}
