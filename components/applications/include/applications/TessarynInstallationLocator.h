// Where a brand's remote-access runtime is installed on the panel: its default install folder, else
// the folder of the boot-launch command "Launch98" (the runtime's autorun), each only when it holds
// the brand's runtime executable. A locator searches once.
#pragma once

#include <memory>
#include <string>

#include "applications/TessarynBrandInfo.h"

namespace repository {

class TessarynInstallationLocator {
 public:
  // The brand is not owned; the caller keeps it alive while the locator lives.
  explicit TessarynInstallationLocator(const ITessarynBrandInfo* brand) : brand_(brand) {}

  // Empty when nothing was found.
  std::wstring GetPath();
  bool ContainsRuntimeExe(const std::wstring& folder) const;

 private:
  void Search();

  bool searched_ = false;
  std::wstring path_;
  const ITessarynBrandInfo* brand_;
};

std::wstring FindTessarynInstallationForBrand(int platformKind, TessarynBrandId brand);
// The maker's installation, else the TEV one; empty when neither is installed.
std::wstring FindTessarynInstallation(int platformKind);
// The brand whose runtime executable the folder holds (the maker's first); the maker's brand when
// it holds neither.
std::unique_ptr<ITessarynBrandInfoWinCE> DetectTessarynBrandOfFolder(const std::wstring& folder, int platformKind);

}  // namespace repository
