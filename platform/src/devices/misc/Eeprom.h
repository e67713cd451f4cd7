// The board's 2 KB serial EEPROM on the I2C bus, kept in the panel's dev/eeprom.bin.
#pragma once

#include <string>
#include <vector>

#include "ce/i2c.h"
#include "panel/panel.h"

namespace ce::detail {

struct I2cPacketBytes {
  BYTE address = 0;
  BYTE direction = 0;
  WORD length = 0;
  std::string data;  // write packets: the bytes sent
};

// Runs one bus transfer against the EEPROM of panel: 0 and the bytes read, in packet order, or the
// error (31 when no device answers at a packet's address; nothing is stored then).
DWORD EepromTransfer(const Panel& panel, const std::vector<I2cPacketBytes>& packets, std::string& received);

// The EEPROM's bytes (a missing or short file is padded with erased bytes, 0xFF).
std::string ReadEepromImage(const Panel& panel);

}  // namespace ce::detail
