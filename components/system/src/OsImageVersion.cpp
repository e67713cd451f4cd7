#include "system/OsImageVersion.h"

#include "NumberText.h"
#include "system/WinCeOsImageException.h"

namespace repository {

// Splits at the first dot: "4613027C.15" gives firmware "4613027C" and number 15 from the leading
// digits; text without a dot throws with code 6.
OsImageVersion ParseImageVersion(const std::wstring& text, std::uint32_t build) {
  const std::size_t point = text.find(L'.');
  if (point == std::wstring::npos) throw WinCeOsImageException(L"Invalid image version", 6);
  OsImageVersion version;
  version.firmware = text.substr(0, point);
  version.version.number =
      static_cast<std::uint32_t>(system::SignedDecimalPrefix(std::wstring_view(text).substr(point + 1)));
  version.version.build = build;
  return version;
}

}  // namespace repository
