// config.xml as the card may hold it (written by any version of the manager, or damaged): any bytes
// are read into settings without an exception, and what is then written reads back as the same
// settings, so a restore record or a clean-up directory survives the helper's rewrite unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ManagerConfig.h"
#include "ce_testing.h"

namespace {

// A settings object on a folder that does not exist: what it writes at its end goes nowhere.
const wchar_t* const kNowhere = L"\\NoSuchFolder\\config.xml";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ce::testing::UseTempPanelUntilExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string written;
  {
    ManagerConfig config(kNowhere);
    config.Parse(std::string(reinterpret_cast<const char*>(data), size));
    if (RestoreRecord* record = config.FindInProgressRestore()) (void)record->components.size();
    written = config.Serialize();
  }
  ManagerConfig again(kNowhere);
  again.Parse(written);
  if (again.Serialize() != written) std::abort();
  return 0;
}
