// Helpers of the device state files. The lock of the device-state table (DeviceState, internal.h)
// keeps their read-modify-write whole when several panel processes use the same device.
#pragma once

#include "internal.h"

namespace ce::detail {

// Little-endian words in device records.
inline DWORD GetLe32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}
inline void PutLe32(BYTE* p, DWORD v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

}  // namespace ce::detail
