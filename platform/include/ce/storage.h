// The storage manager, point-to-point message queues and device notifications.
//
// Stores and partitions come from the volumes of panel.xml: every volume that names a store is a
// partition of it ("MMC Card" holds "\MMCMemory", "NAND Flash" holds "\NANDFlash" and "\RegPart").
// A store of external volumes ("\SDMemory", "\Hard Disk", "\USB Disk" …) is present while one of
// its volumes is attached. Stores are named "DSK1:", "DSK2:" … in the order their first volume
// appears in panel.xml, so a store keeps its device name whether it is present or not.
//
// The same functions are exported by the built-in module "coredll.dll".
#pragma once

#include <string>
#include <string_view>

#include "ce/device.h"
#include "ce/types.h"

namespace ce {

// ---- Records -------------------------------------------------------------------------------
// The records lie in memory exactly as the panel lays them out (little-endian, 64-bit fields on
// 8-byte boundaries); their text fields are UTF-16LE, zero-terminated, hence char16_t.
using SECTORNUM = ULONGLONG;
constexpr DWORD DEVICENAMESIZE = 8;
constexpr DWORD STORENAMESIZE = 32;
constexpr DWORD PROFILENAMESIZE = 32;
constexpr DWORD PARTITIONNAMESIZE = 32;
constexpr DWORD FILESYSNAMESIZE = 32;
constexpr DWORD VOLUMENAMESIZE = 64;

struct STORAGEDEVICEINFO {
  DWORD cbSize;
  char16_t szProfile[PROFILENAMESIZE];
  DWORD dwDeviceClass;
  DWORD dwDeviceType;
  DWORD dwDeviceFlags;
};
static_assert(sizeof(STORAGEDEVICEINFO) == 80);

struct STOREINFO {
  DWORD cbSize;  // set to sizeof(STOREINFO) (240) by the caller
  char16_t szDeviceName[DEVICENAMESIZE];
  char16_t szStoreName[STORENAMESIZE];
  DWORD dwDeviceClass;
  DWORD dwDeviceType;
  STORAGEDEVICEINFO sdi;
  DWORD dwDeviceFlags;
  SECTORNUM snNumSectors;
  DWORD dwBytesPerSector;
  SECTORNUM snFreeSectors;
  SECTORNUM snBiggestPartCreatable;
  FILETIME ftCreated;
  FILETIME ftLastModified;
  DWORD dwAttributes;
  DWORD dwPartitionCount;
  DWORD dwMountCount;
};
static_assert(sizeof(STOREINFO) == 240);

struct PARTINFO {
  DWORD cbSize;  // set to sizeof(PARTINFO) (296) by the caller
  char16_t szPartitionName[PARTITIONNAMESIZE];
  char16_t szFileSys[FILESYSNAMESIZE];
  char16_t szVolumeName[VOLUMENAMESIZE];  // the mount folder, "\MMCMemory"; empty while not mounted
  SECTORNUM snNumSectors;
  FILETIME ftCreated;
  FILETIME ftLastModified;
  DWORD dwAttributes;
  BYTE bPartType;
};
static_assert(sizeof(PARTINFO) == 296);

// Text of a record field (up to its terminating zero) and the reverse; text longer than the field
// is cut so that the terminating zero still fits.
std::wstring RecordText(const char16_t* field, std::size_t capacity);
void SetRecordText(char16_t* field, std::size_t capacity, std::wstring_view text);
template <std::size_t N>
std::wstring RecordText(const char16_t (&field)[N]) {
  return RecordText(field, N);
}
template <std::size_t N>
void SetRecordText(char16_t (&field)[N], std::wstring_view text) {
  SetRecordText(field, N, text);
}

constexpr DWORD STORAGE_DEVICE_CLASS_BLOCK = 0x1;
constexpr DWORD STORAGE_DEVICE_TYPE_FLASH = 1u << 1;
constexpr DWORD STORAGE_DEVICE_TYPE_USB = 1u << 10;
constexpr DWORD STORAGE_DEVICE_TYPE_REMOVABLE_MEDIA = 1u << 31;
constexpr DWORD STORAGE_DEVICE_FLAG_READWRITE = 0x1;

constexpr DWORD STORE_ATTRIBUTE_REMOVABLE = 0x2;
constexpr DWORD STORE_ATTRIBUTE_AUTOMOUNT = 0x20;

constexpr DWORD PARTITION_ATTRIBUTE_EXPENDABLE = 0x1;
constexpr DWORD PARTITION_ATTRIBUTE_READONLY = 0x2;
constexpr DWORD PARTITION_ATTRIBUTE_BOOT = 0x4;
constexpr DWORD PARTITION_ATTRIBUTE_AUTOFORMAT = 0x8;
constexpr DWORD PARTITION_ATTRIBUTE_MOUNTED = 0x10;

constexpr BYTE PART_DOS32 = 0x0B;
constexpr DWORD BYTES_PER_SECTOR = 512;

// ---- Storage manager -----------------------------------------------------------------------
// Failures answer INVALID_HANDLE_VALUE or FALSE and set the last error: 2 unknown store or
// partition, 5 a change to an external medium (its files are the host's, never wiped), 21 a store
// no longer present, 87 a bad record size or argument, 112 not enough free sectors, 183 a partition
// name in use, 259 (FindNext…) no more items.
HANDLE OpenStore(LPCWSTR deviceName);
BOOL DismountStore(HANDLE store);
// Deletes every partition of the store.
BOOL FormatStore(HANDLE store);
HANDLE FindFirstStore(STOREINFO* info);
BOOL FindNextStore(HANDLE search, STOREINFO* info);
BOOL FindCloseStore(HANDLE search);
BOOL GetStoreInfo(HANDLE store, STOREINFO* info);
// A new partition takes the first volume of the store that no partition holds, mounts it and
// leaves its folder empty; a partition beyond the store's volumes stays unmounted.
BOOL CreatePartition(HANDLE store, LPCWSTR partitionName, SECTORNUM sectors);
BOOL CreatePartitionEx(HANDLE store, LPCWSTR partitionName, BYTE partType, SECTORNUM sectors);
// Dismounts the partition when mounted; the files of its volume are gone.
BOOL DeletePartition(HANDLE store, LPCWSTR partitionName);
HANDLE OpenPartition(HANDLE store, LPCWSTR partitionName);
BOOL MountPartition(HANDLE partition);
BOOL DismountPartition(HANDLE partition);
BOOL RenamePartition(HANDLE partition, LPCWSTR newName);
BOOL SetPartitionAttributes(HANDLE partition, DWORD attributes);
BOOL GetPartitionInfo(HANDLE partition, PARTINFO* info);
// Empties the partition's volume.
BOOL FormatPartition(HANDLE partition);
BOOL FormatPartitionEx(HANDLE partition, BYTE partType, BOOL autoFormat);
HANDLE FindFirstPartition(HANDLE store, PARTINFO* info);
BOOL FindNextPartition(HANDLE search, PARTINFO* info);
BOOL FindClosePartition(HANDLE search);

// ---- Message queues ------------------------------------------------------------------------
// A queue has ends: CreateMsgQueue gives one (reading or writing, bReadAccess); a second
// CreateMsgQueue of the same name in this process, or OpenMsgQueue on a handle, gives another. A
// reading end can be waited on (WaitForSingleObject): it is signalled while a message waits.
struct MSGQUEUEOPTIONS {
  DWORD dwSize;         // sizeof(MSGQUEUEOPTIONS)
  DWORD dwFlags;        // MSGQUEUE_NOPRECOMMIT, MSGQUEUE_ALLOW_BROKEN (accepted, no effect here)
  DWORD dwMaxMessages;  // 0: no limit
  DWORD cbMaxMessage;   // bytes of the largest message, not 0
  BOOL bReadAccess;
};
struct MSGQUEUEINFO {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxMessages;
  DWORD cbMaxMessage;
  DWORD dwCurrentMessages;
  DWORD dwMaxQueueMessages;
  WORD wNumReaders;
  WORD wNumWriters;
};
constexpr DWORD MSGQUEUE_NOPRECOMMIT = 0x1;
constexpr DWORD MSGQUEUE_ALLOW_BROKEN = 0x2;
constexpr DWORD MSGQUEUE_MSGALERT = 0x1;

HANDLE CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options);
HANDLE OpenMsgQueue(HANDLE sourceProcess, HANDLE queue, MSGQUEUEOPTIONS* options);
// timeout in ms (0: do not wait, INFINITE); 1460 on time-out, 122 when the buffer is smaller than
// the next message (which stays queued), 5 on the wrong end.
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeout, DWORD* flags);
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD dataSize, DWORD timeout, DWORD flags);
BOOL GetMsgQueueInfo(HANDLE queue, MSGQUEUEINFO* info);
BOOL CloseMsgQueue(HANDLE queue);

// ---- Device notifications ------------------------------------------------------------------
// Block devices: every store ("DSK1:" …).
inline constexpr GUID BLOCK_DRIVER_GUID = {0xA4E7EDDA, 0xE575, 0x4252, {0x9D, 0x6B, 0x41, 0x95, 0xD4, 0x8B, 0xB8, 0x65}};

// One notification, as written to the queue (little-endian, at most DEVDETAIL_MAX_BYTES):
//   0  GUID   device class
//   16 DWORD  reserved, 0
//   20 DWORD  attached: 1 arrived, 0 left
//   24 DWORD  name length in BYTES of the UTF-16LE name, its terminating zero included
//   28        the device name ("DSK3:"), UTF-16LE, zero-terminated
constexpr DWORD DEVDETAIL_HEADER_BYTES = 28;
constexpr DWORD DEVDETAIL_MAX_BYTES = 160;

// Sends a notification to the queue for every device of the class that arrives or leaves, from any
// panel process, and with all set, first one for every device present now. The queue must be a
// reading end; the request holds its own writing end.
HANDLE RequestDeviceNotifications(const GUID* deviceClass, HANDLE queue, BOOL all);
BOOL StopDeviceNotifications(HANDLE request);

}  // namespace ce
