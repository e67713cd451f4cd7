// "TouchBuzzerConfig.xml" in the helper's folder: root "TouchBuzzer", "Settings" holding "Enabled"
// and "Frequency" (Hz; negative asks for the hardware's default).
#pragma once

#include <cstdint>

#include "XmlSettingsFile.h"

struct TouchBuzzerSettings {
  TouchBuzzerSettings();

  // True when the file was read whole.
  bool Read();
  // Writes the file anew with both values ("Enabled" as "1" or "0").
  bool Write();

  bool enabled = false;
  std::int32_t frequency = 3400;
  XmlSettingsFile file;
};
