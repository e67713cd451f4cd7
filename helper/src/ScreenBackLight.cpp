/*
 * Drives the back-light device through a 16-byte record of four little-endian words. Dim rereads
 * the record and writes the target into words 0 and 2. Restore writes back the levels of that last
 * reading. Every write goes from sent_, which the constructor's reading seeds, so words 1 and 3
 * keep their opening values.
 */
#include "ScreenBackLight.h"

#include "ScreenSaverException.h"
#include "ce/device.h"
#include "ce/file.h"
#include "ce/sync.h"

namespace {

constexpr ce::DWORD kGetSettings = 0x01130408;
constexpr ce::DWORD kSetSettings = 0x0113040C;
constexpr ce::DWORD kOpenFlags = 0x10000000;

// Reads bytes 4·index to 4·index+3, lowest first: 0x10, 0x01, 0, 0 give 272. The top byte is
// widened before its shift of 24.
std::uint32_t Word(const std::array<std::uint8_t, 16>& record, std::size_t index) {
  const std::uint8_t* p = record.data() + 4 * index;
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutWord(std::array<std::uint8_t, 16>& record, std::size_t index, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) record[4 * index + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

ScreenBackLight::ScreenBackLight()
    : device_(ce::CreateFileW(L"BKL1:", ce::GENERIC_READ | ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                              nullptr, ce::OPEN_EXISTING, kOpenFlags, nullptr)) {
  if (!device_) throw ScreenBackLightException(L"Driver open failed");
  GetSettings();
  sent_ = lastRead_;
}

void ScreenBackLight::GetSettings() {
  ce::DWORD returned = 0;
  std::array<std::uint8_t, 16> record{};
  if (!ce::DeviceIoControl(device_.get(), kGetSettings, nullptr, 0, record.data(), static_cast<ce::DWORD>(record.size()),
                           &returned, nullptr) ||
      returned < record.size())
    throw ScreenBackLightException(L"Get back light settings failed");
  lastRead_ = record;
}

void ScreenBackLight::SetLevels(std::uint32_t word2, std::uint32_t word0) {
  PutWord(sent_, 0, word0);
  PutWord(sent_, 2, word2);
  ce::DWORD returned = 0;
  if (!ce::DeviceIoControl(device_.get(), kSetSettings, sent_.data(), static_cast<ce::DWORD>(sent_.size()), nullptr, 0,
                           &returned, nullptr))
    throw ScreenBackLightException(L"Cannot update driver settings");
  // The event is created or opened by name, set, then closed. When it cannot be had, the levels
  // are still written and no error is raised.
  if (ce::UniqueHandle changed{ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, L"BackLightLevelChangeEvent")})
    ce::SetEvent(changed.get());
}

void ScreenBackLight::Dim() {
  GetSettings();
  // A target of 100 puts 100 into both word 2 and word 0.
  const auto level = static_cast<std::uint32_t>(target_);
  SetLevels(level, level);
}

void ScreenBackLight::Restore() { SetLevels(Word(lastRead_, 2), Word(lastRead_, 0)); }
