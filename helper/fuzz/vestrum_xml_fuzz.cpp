// "Vestrum.xml" as a stick brings it: any bytes either parse or fail with the system's own
// exception. Anything else that leaves the parser (the UTF-8 library's exceptions, a crash) is a
// fault.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "XmlConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto configuration = XmlConfiguration::FromText(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& [user, password] : configuration->GetUsers()) (void)user.size(), (void)password.size();
  } catch (const OrvaUtils::Exception&) {
  }
  return 0;
}
