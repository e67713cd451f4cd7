// Where a brand's HMI runtime is installed on the panel: its default install folder, else the folder
// of the boot-launch command "Launch80" (the runtime's autorun), each only when it holds the brand's
// runtime executable. A locator searches once; a later installation is seen by a new one only.
#pragma once

#include <string>

#include "applications/HmiBrandInfo.h"

namespace repository {

class HmiInstallationLocator {
 public:
  // The brand is not owned; the caller keeps it alive while the locator lives.
  explicit HmiInstallationLocator(const ICastrelHMIBrandInfo* brand) : brand_(brand) {}

  // Empty when no installation was found.
  std::wstring GetPath();
  bool IsFound();
  bool ContainsRuntimeExe(const std::wstring& folder) const;

 private:
  void Search();

  bool searched_ = false;
  std::wstring path_;
  const ICastrelHMIBrandInfo* brand_;
};

std::wstring FindHmiInstallationForBrand(int platformKind, HmiBrandId brand);
// The maker's installation, else the TEV one; empty when neither is installed.
std::wstring FindHmiInstallation(int platformKind);

}  // namespace repository
