// "ScreenSaverConfig.xml" in the helper's folder: root "ScreenSaver", "Settings" holding "Enabled",
// "UserInactivityTimeout" (ms) and "MinLuminosityLevel". The helper only reads it.
#pragma once

#include <cstdint>

#include "XmlSettingsFile.h"

struct ScreenSaverSettings {
  ScreenSaverSettings();

  // True when the file was read whole and its values are in range: a time-out is taken as the
  // unsigned number of its text (-1 waits without limit), a level is 0 or more (above 255 it is
  // kept: it then does not dim).
  bool Read();

  std::uint32_t timeout = 60000;
  std::int32_t level = 0;
  bool enabled = false;
  XmlSettingsFile file;
};
