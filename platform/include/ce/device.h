// Devices of the panel: control requests to handles that CreateFileW opened on a device name
// ("BKL1:", "SHC1:", "\NANDFlash\Vol:" …) or that the storage manager handed out (OpenStore), and
// the declarations the device families share.
//
// Every request is logged under the panel's dev/log folder, and can be made to fail by an injected
// fault whose target is the device name ("SHC1:": the opening and every request count) or the
// device name followed by the control code in hexadecimal ("SHC1:0x72EE8").
#pragma once

#include <cstring>

#include "ce/types.h"

namespace ce {

// A class identifier: the first three fields little-endian, then eight bytes as they stand. The
// in-memory layout equals the 16 bytes that records carry.
struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// Buffers are the caller's; bytesReturned (may be null) receives the bytes written to outBuffer.
// overlapped must be null: requests complete before the call returns.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped);

// "\NANDFlash\Vol:": allow, and forbid again, writing under "\NANDFlash". No input, no output. The
// flash is write-protected whenever the panel boots.
constexpr DWORD IOCTL_FLASH_WRITE_UNLOCK = 0x70230;
constexpr DWORD IOCTL_FLASH_WRITE_LOCK = 0x7022C;

// The NAND disk store (found among the stores, see ce/storage.h): whole boot-loader and kernel
// images, block by block. Every request but the first carries NAND_IMAGE_REQUEST as input.
//   information  in: none             out: NAND_IMAGE_REQUEST, blockSize filled in
//   write block  in: request          out: the block's bytes (the data travels in the out buffer)
//   end of image in: request          out: none; the image written so far becomes the image
//   read block   in: request          out: receives the block
constexpr DWORD IOCTL_DISK_VENDOR_INFO = 0x72030;
constexpr DWORD IOCTL_DISK_VENDOR_WRITE_IMAGE = 0x72044;
constexpr DWORD IOCTL_DISK_VENDOR_END_IMAGE = 0x72048;
constexpr DWORD IOCTL_DISK_VENDOR_READ_IMAGE = 0x72050;
constexpr DWORD NAND_IMAGE_EBOOT = 0;
constexpr DWORD NAND_IMAGE_NK = 1;
// Bytes the flash keeps for each image.
constexpr DWORD NAND_EBOOT_REGION = 0x80000;
constexpr DWORD NAND_NK_REGION = 0x5E00000;
struct NAND_IMAGE_REQUEST {
  DWORD imageType;   // NAND_IMAGE_EBOOT or NAND_IMAGE_NK
  DWORD blockIndex;  // from 0 for each image
  DWORD blockSize;   // bytes per block, as the information request reports it
};
static_assert(sizeof(NAND_IMAGE_REQUEST) == 12);

// "SHC1:", the eMMC host controller: 4 bytes out, the controller's 32-bit write counter.
constexpr DWORD IOCTL_SHC_WRITE_COUNTER = 0x72EE8;

}  // namespace ce
