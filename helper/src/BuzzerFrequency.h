// The click frequency that suits the hardware, by its model code: 2400 Hz, but 3400 Hz for the
// models 1026, 1027 and 1030.
#pragma once

#include <cstdint>

std::int32_t GetDefaultBuzzerFrequency(std::uint16_t modelCode);
// For this panel (the model code of the platform information).
std::int32_t GetDefaultBuzzerFrequency();
