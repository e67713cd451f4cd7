// The helper's settings files as they may lie on the panel: any bytes either parse, with every value
// read or refused, or fail to parse. Anything else (an exception, a crash) is a fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "XmlSettingsFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* root : {"ScreenSaver", "TouchBuzzer", "EMMC"}) {
    XmlSettingsFile file(L"\\MMCMemory\\Vestrum\\fuzz.xml", root);
    if (!file.Parse(text)) continue;
    for (const char* name : {"Enabled", "UserInactivityTimeout", "MinLuminosityLevel", "Frequency", "TotalWriteCountLow",
                             "WriteCounter"}) {
      bool b = false;
      std::int32_t i = 0;
      std::uint32_t u = 0;
      (void)file.Has(name);
      (void)file.GetBool(name, b);
      (void)file.GetInt(name, i);
      (void)file.GetUnsigned(name, u);
    }
  }
  return 0;
}
