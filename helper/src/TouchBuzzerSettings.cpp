/*
 * Reads and writes the touch buzzer's XML file.
 */
#include "TouchBuzzerSettings.h"

#include "FixedPaths.h"

TouchBuzzerSettings::TouchBuzzerSettings()
    : file(std::wstring(GetManagerFolder()) + L"\\TouchBuzzerConfig.xml", "TouchBuzzer") {}

bool TouchBuzzerSettings::Read() {
  bool readEnabled = false;
  std::int32_t readFrequency = 0;
  // The members change only after the load and both values succeed; a failure keeps the previous
  // ones.
  if (!file.Load() || !file.GetBool("Enabled", readEnabled) || !file.GetInt("Frequency", readFrequency)) return false;
  enabled = readEnabled;
  frequency = readFrequency;
  return true;
}

bool TouchBuzzerSettings::Write() {
  file.New();
  file.SetBool("Enabled", enabled);
  file.SetValue("Frequency", frequency);
  return file.Save();
}
