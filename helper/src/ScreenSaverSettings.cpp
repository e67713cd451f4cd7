#include "ScreenSaverSettings.h"

#include "FixedPaths.h"

ScreenSaverSettings::ScreenSaverSettings()
    : file(std::wstring(GetManagerFolder()) + L"\\ScreenSaverConfig.xml", "ScreenSaver") {}

bool ScreenSaverSettings::Read() {
  std::int32_t readTimeout = 0, readLevel = 0;
  bool readEnabled = false;
  if (!file.Load() || !file.GetBool("Enabled", readEnabled) || !file.GetInt("UserInactivityTimeout", readTimeout) ||
      !file.GetInt("MinLuminosityLevel", readLevel))
    return false;
  // A negative level would dim to a brightness word above 255, that is full light behind the black window.
  if (readLevel < 0) return false;
  timeout = static_cast<std::uint32_t>(readTimeout);
  level = readLevel;
  enabled = readEnabled;
  return true;
}
