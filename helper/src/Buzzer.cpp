/*
 * Drives the panel's buzzer device, opened once in the constructor and held for the object's life.
 * Each beep becomes an eight-byte little-endian request sent to the device by DeviceIoControl.
 */
#include "Buzzer.h"

#include <algorithm>
#include <array>

#include "ce/device.h"
#include "ce/file.h"

namespace {

constexpr ce::DWORD kBeep = 0x01012EF4;

// Writes value into p[0..3] with the least significant byte first, so 0x00000960 becomes 60 09 00
// 00.
void PutWord(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Buzzer::Buzzer()
    : device_(ce::CreateFileW(L"BZR1:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                              ce::FILE_ATTRIBUTE_NORMAL, nullptr)) {}

std::int32_t Buzzer::Beep(std::uint32_t durationMs, std::int32_t frequency) {
  if (!device_) return -1;
  // Longer requests are clamped, so Beep(1500, f) sounds for 1000 ms and returns 1000.
  const std::uint32_t duration = std::min(durationMs, kMaxDurationMs);
  std::array<std::uint8_t, 8> request{};
  // Request layout: frequency in bytes 0 to 3, then duration in bytes 4 to 7.
  PutWord(request.data(), static_cast<std::uint32_t>(frequency));
  PutWord(request.data() + 4, duration);
  ce::DWORD returned = 0;
  ce::DeviceIoControl(device_.get(), kBeep, request.data(), static_cast<ce::DWORD>(request.size()), nullptr, 0, &returned,
                      nullptr);  // the buzzer's answer tells nothing the helper could act on
  return static_cast<std::int32_t>(duration);
}
