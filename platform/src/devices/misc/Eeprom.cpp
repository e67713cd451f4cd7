#include "devices/misc/Eeprom.h"

#include <map>
#include <mutex>

#include "devices/misc/DeviceRecords.h"

namespace ce::detail {
namespace {

// The chip's address counter. It lives in the chip, so every handle of this process shares it;
// other processes set it again with the word address of their next transfer.
std::mutex gCounterMutex;
std::map<std::string, DWORD> gCounters;

bool Answers(BYTE address) { return address >= EEPROM_I2C_ADDRESS && address < EEPROM_I2C_ADDRESS + 8; }

// The file's bytes, at least the chip's size (bytes past it in a longer file are kept as they are).
std::string ReadFileImage(const Panel& panel) {
  auto bytes = DeviceState(panel).Read(host::PanelPaths::kEeprom);
  std::string image = bytes ? *bytes : std::string();
  if (image.size() < EEPROM_SIZE) image.append(EEPROM_SIZE - image.size(), '\xFF');
  return image;
}

}  // namespace

std::string ReadEepromImage(const Panel& panel) { return ReadFileImage(panel).substr(0, EEPROM_SIZE); }

DWORD EepromTransfer(const Panel& panel, const std::vector<I2cPacketBytes>& packets, std::string& received) {
  received.clear();
  for (const auto& p : packets)
    if (!Answers(p.address)) return ERROR_GEN_FAILURE;  // no acknowledge: the transfer stops unstored

  auto state = DeviceState(panel);
  auto lock = state.Lock();
  std::string image = ReadFileImage(panel);
  std::string original = image;
  std::lock_guard guard(gCounterMutex);
  DWORD& counter = gCounters[panel.Root()];
  counter %= EEPROM_SIZE;

  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& p = packets[i];
    if (p.direction == I2C_WRITE) {
      if (p.data.empty()) continue;  // an address probe
      DWORD block = p.address - EEPROM_I2C_ADDRESS;
      counter = block * 256 + static_cast<BYTE>(p.data[0]);
      bool stopsHere = i + 1 == packets.size();
      if (!stopsHere || p.data.size() < 2) continue;  // a repeated start drops the data bytes
      DWORD page = counter - counter % EEPROM_PAGE;
      DWORD offset = counter % EEPROM_PAGE;
      for (std::size_t j = 1; j < p.data.size(); ++j) {
        image[page + offset] = p.data[j];
        offset = (offset + 1) % EEPROM_PAGE;  // the chip wraps within its page
      }
      counter = page + offset;
    } else {
      for (WORD j = 0; j < p.length; ++j) {
        received += image[counter];
        counter = (counter + 1) % EEPROM_SIZE;
      }
    }
  }
  if (image != original && !state.Replace(host::PanelPaths::kEeprom, image)) return ERROR_WRITE_FAULT;
  return 0;
}

}  // namespace ce::detail
