// The device manager (stream drivers loaded from a driver key), shared memory sections, and the
// panel's small devices: back-light, buzzer and the power manager's user-activity events.
#pragma once

#include "ce/types.h"

namespace ce {

constexpr DWORD ERROR_DEVICE_IN_USE = 2404;

// ---- Device manager -------------------------------------------------------------------------
// A value written into the driver's HKLM "Drivers\Active\NN" key at activation.
struct REGINI {
  LPCWSTR lpszVal;
  const BYTE* pData;
  DWORD dwLen;
  DWORD dwType;
};

// Activates the stream driver that HKLM <driverKey> describes: "Dll" (REG_SZ, a library of the
// library map), "Prefix" (REG_SZ, three letters), "Index" (REG_DWORD 0-9; missing: the first free
// of 1-9, then 0) and "Order" (REG_DWORD, informational). The library is loaded, its entry points
// <Prefix>_Init, _Deinit, _Open, _Close, _Read, _Write, _IOControl resolved (Init and Deinit must
// be there), a volatile HKLM "Drivers\Active\NN" key made with "Name" ("PFXn:"), "Key" (driverKey),
// "Hnd" (REG_DWORD, the handle answered), "ClientInfo" and the given values, then
// <Prefix>_Init(active key path, clientInfo) called; a non-zero answer makes "PFXn:" a device of
// this process that CreateFileW opens (Open), ReadFile (Read), WriteFile (Write), DeviceIoControl
// (IOControl) and CloseHandle (Close) reach.
// Answers the device handle, or null with the last error: 2 for a missing key or "Dll", 87 for a
// bad "Prefix" or "Index", 2404 when the name is taken, the loader's error, 127 for a missing
// Init or Deinit, 31 (or the driver's last error) when Init answers 0.
HANDLE ActivateDeviceEx(LPCWSTR driverKey, const REGINI* regEnts, DWORD regEntCount, LPVOID clientInfo);
inline HANDLE ActivateDevice(LPCWSTR driverKey, DWORD clientInfo) {
  return ActivateDeviceEx(driverKey, nullptr, 0, reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(clientInfo)));
}
// Closes the device's open instances (their handles then fail with 6), calls <Prefix>_Deinit,
// removes "PFXn:" and the Active key, and unloads the library. 6 for a handle that is not an active
// device of this process.
BOOL DeactivateDevice(HANDLE device);

// The entry points of a stream driver. Contexts are pointer-sized on this host; Read and Write
// answer the bytes moved or 0xFFFFFFFF for a failure (the driver sets the last error).
using PFN_STREAM_INIT = DWORD_PTR (*)(LPCWSTR activeKey, LPCVOID clientInfo);
using PFN_STREAM_DEINIT = BOOL (*)(DWORD_PTR deviceContext);
using PFN_STREAM_OPEN = DWORD_PTR (*)(DWORD_PTR deviceContext, DWORD access, DWORD shareMode);
using PFN_STREAM_CLOSE = BOOL (*)(DWORD_PTR openContext);
using PFN_STREAM_READ = DWORD (*)(DWORD_PTR openContext, LPVOID buffer, DWORD count);
using PFN_STREAM_WRITE = DWORD (*)(DWORD_PTR openContext, LPCVOID buffer, DWORD count);
using PFN_STREAM_IOCONTROL = BOOL (*)(DWORD_PTR openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out,
                                      DWORD outSize, DWORD* returned);

// ---- Shared memory sections ---------------------------------------------------------------------
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

// A section of memory. Named sections are shared by every process of the panel (names compared
// without case, at most MAX_PATH characters, else 206): the first creator makes it zeroed, later
// ones open it (GetLastError 183) and keep its size; it goes when no process holds it any more, and
// at every boot. Only file == INVALID_HANDLE_VALUE (memory, not a file) is served, else 50. A size
// of 0 fails with 87; protect is PAGE_READONLY or PAGE_READWRITE.
HANDLE CreateFileMappingW(HANDLE file, SECURITY_ATTRIBUTES* security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);
// A view of bytes from offset (a multiple of 65536) to offset + size (0: to the end); null with 87
// for a range beyond the section, 5 for write access to a read-only section. A view outlives the
// handle it came from.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, std::size_t size);
// The address MapViewOfFile answered; 487 for anything else.
BOOL UnmapViewOfFile(LPCVOID baseAddress);
constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// ---- Back-light "BKL1:" ---------------------------------------------------------------------------
// Four 32-bit little-endian words: words 0 and 2 are brightness levels, words 1 and 3 are kept as
// they stand. Read: no input, 16 bytes out (122 when fewer). Write: 16 bytes in (87 when fewer);
// taken verbatim and kept in the panel's dev/backlight.bin (a level above 255 shines as 255).
constexpr DWORD IOCTL_BKL_GET_SETTINGS = 0x01130408;
constexpr DWORD IOCTL_BKL_SET_SETTINGS = 0x0113040C;
constexpr DWORD BKL_SETTINGS_SIZE = 16;

// ---- Buzzer "BZR1:" --------------------------------------------------------------------------------
// In: 8 bytes, the frequency in Hz and the duration in ms (32-bit little-endian each); 87 when fewer.
// Every sound is recorded in the request log (dev/log/BZR1.log).
constexpr DWORD IOCTL_BZR_BEEP = 0x01012EF4;

// ---- Power manager -------------------------------------------------------------------------------
// Two named manual-reset events shared by the panel's processes: the first is set while the user
// is active, the second once no activity came for the panel's idleTimeoutMs (panel.xml); exactly
// one of them is set at a time.
inline constexpr const wchar_t* kUserActivityActiveEvent = L"PowerManager/UserActivity_Active";
inline constexpr const wchar_t* kUserActivityInactiveEvent = L"PowerManager/UserActivity_Inactive";

}  // namespace ce
