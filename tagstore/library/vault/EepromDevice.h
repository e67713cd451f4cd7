// The EEPROM as the tag library reaches it: the driver Serom installed through the device manager,
// opened as "EEI1:", read and written at a position.
#pragma once

#include <cstdint>

#include "ce/handle.h"
#include "ce/types.h"

namespace tagvault {

// One process's open device: the "EEI1:" handle and the activation behind it.
struct EepromDevice {
  ce::UniqueHandle file;
  ce::HANDLE activation = nullptr;  // DeactivateDevice's, not a kernel handle
  bool IsOpen() const { return static_cast<bool>(file); }
};

// Removes stale "EEI1:" devices of this process, writes the driver key anew (volatile), activates
// the driver and opens the device. False, with nothing left behind, when any step fails.
bool OpenEeprom(EepromDevice& device);
// Closes the device and deactivates the driver. The result is that of closing the device.
bool CloseEeprom(EepromDevice& device);
// Once no process has the database open: the driver key goes.
void RemoveDriverKey();

// kTagOk with the size the driver reports; kTagNotOpen without a device, kTagDeviceFailed when the
// driver does not answer.
std::int32_t GetEepromSize(const EepromDevice& device, std::uint16_t& size);
// Exactly length bytes at offset: kTagOk, kTagBadLength for a missing buffer, kTagReadBeyondEnd or
// kTagNoRoom past the EEPROM's end, kTagDeviceFailed for anything the device refused.
std::int32_t ReadEeprom(const EepromDevice& device, int offset, std::uint8_t* buffer, int length);
std::int32_t WriteEeprom(const EepromDevice& device, int offset, const std::uint8_t* bytes, int length);

}  // namespace tagvault
