// Tagvault: the board's tag database on its EEPROM, shared by every process of the panel. The
// library exports exactly these functions; programs load it by name and resolve them.
//
// Each function reports through its last parameter, which it sets to 0 first and to one of the
// codes below on failure; a null error pointer makes a function fail without any other effect.
#pragma once

#include <cstdint>

#include "tagvault/TagImage.h"
#include "tagvault/TagRecord.h"

namespace tagvault {

constexpr std::int32_t kTagDeviceFailed = -1001;   // a device read or write failed
constexpr std::int32_t kTagNotOpen = -1100;        // no device, or the driver could not be opened
constexpr std::int32_t kTagCloseFailed = -1102;
constexpr std::int32_t kTagCloseWithoutOpen = -1104;
constexpr std::int32_t kTagWriteBackFailed = -1105;  // the image was read back from the EEPROM
constexpr std::int32_t kTagTooLarge = -1106;       // the EEPROM is larger than the image
constexpr std::int32_t kTagReadBeyondEnd = -1107;
constexpr std::int32_t kTagBadId = -1200;          // also: format without an open device
constexpr std::int32_t kTagBadLength = -1201;
constexpr std::int32_t kTagNoData = -1202;
constexpr std::int32_t kTagReservedId = -1400;     // ids below kFirstUserTagId belong to the system
// kTagOk, kTagDamaged, kTagNotFound, kTagNoRoom: TagRecord.h; kTagAlreadyFormatted: TagImage.h.

constexpr int kMaxSetLength = 63;  // longer data is refused as a bad length, 56..63 as no room

// The driver the library installs for the EEPROM.
inline constexpr const wchar_t* kDriverKey = L"Drivers\\BuiltIn\\EEdev";
inline constexpr const wchar_t* kDeviceName = L"EEI1:";
inline constexpr const wchar_t* kMutexName = L"tagAPI_access";

}  // namespace tagvault

extern "C" {
int TAG_Open(std::int32_t* error);
int TAG_Close(std::int32_t* error);
int TAG_Format(std::int32_t* error);
std::uint16_t TAG_GetDBsize(std::int32_t* error);
std::int32_t TAG_Get_Valid_Ids_Nr(std::int32_t* error);
int TAG_Get_Data(std::int32_t id, std::uint32_t* length, std::uint8_t* buffer, std::int32_t* error);
int TAG_Set_Data(std::int32_t id, std::uint32_t length, const std::uint8_t* data, std::int32_t* error);
int TAG_Delete(std::int32_t id, std::int32_t* error);
}
