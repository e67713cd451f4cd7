/*
 * Maps a model code to a click frequency. The overload without arguments uses this panel's
 * platform type as the code.
 */
#include "BuzzerFrequency.h"

#include "OrvaUtils/PlatformInfo.h"

std::int32_t GetDefaultBuzzerFrequency(std::uint16_t modelCode) {
  if (modelCode < 1026) return 2400;
  if (modelCode == 1026 || modelCode == 1027 || modelCode == 1030) return 3400;
  return 2400;
}

std::int32_t GetDefaultBuzzerFrequency() { return GetDefaultBuzzerFrequency(PlatformInfo::Instance().GetPlatformType()); }
