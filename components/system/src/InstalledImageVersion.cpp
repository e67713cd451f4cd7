#include "system/InstalledImageVersion.h"

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"

namespace repository {

InstalledImageVersion::InstalledImageVersion()
    : familyId_(static_cast<std::uint16_t>(PlatformInfo::Instance().GetPlatformType() & 0xFFFF)) {
  namespace reg = OrvaUtils::Registry;
  try {
    if (reg::ValueExists(ce::HKEY_LOCAL_MACHINE, L"ORVA", L"Version")) {
      {
        reg::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"ORVA");
        reg::GetString(key, L"Version", versionText_);
      }
      reg::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"ORVA");
      ce::DWORD build = 0;
      reg::GetDword(key, L"build", build);
      build_ = build;
    }
  } catch (...) {
    // A panel without the record keeps the defaults (or the text read so far, with build 0).
  }
}

OsImageVersion InstalledImageVersion::GetVersion() const {
  OsImageVersion version = ParseImageVersion(versionText_, 0);
  version.version.build = build_;
  return version;
}

}  // namespace repository
