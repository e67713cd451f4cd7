// The operating-system image that runs on this panel: its hardware family (the model code) and the
// version HKLM "ORVA" records ("Version" text, "build" number). Read once, when built.
#pragma once

#include <cstdint>
#include <string>

#include "system/OsImageVersion.h"

namespace repository {

class InstalledImageVersion {
 public:
  // A missing key or value leaves the defaults: "<unknown>" and build 0.
  InstalledImageVersion();

  // The version text parsed, with the recorded build (code 6 when the text has no ".").
  OsImageVersion GetVersion() const;
  const std::wstring& GetVersionText() const { return versionText_; }
  std::uint32_t GetBuild() const { return build_; }
  std::uint16_t GetFamilyId() const { return familyId_; }

 private:
  std::uint16_t familyId_ = 0;
  std::wstring versionText_ = L"<unknown>";
  std::uint32_t build_ = 0;
};

}  // namespace repository
