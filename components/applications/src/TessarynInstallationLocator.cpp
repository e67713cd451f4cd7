/*
 * Finds the runtime's install folder for a brand from its brand info, searching once on first
 * request and keeping the result. It also tells which brand a folder holds by looking there for
 * each brand's runtime executable.
 */
#include "applications/TessarynInstallationLocator.h"

#include "Support.h"

namespace repository {

using namespace applications;

std::wstring TessarynInstallationLocator::GetPath() {
  // The first call searches; later calls return the kept path, even when it is empty.
  if (!searched_) Search();
  return path_;
}

bool TessarynInstallationLocator::ContainsRuntimeExe(const std::wstring& folder) const {
  return Fs().FileExists(Combine(folder, brand_->GetRuntimeExeName()));
}

void TessarynInstallationLocator::Search() {
  searched_ = true;
  // Looks in the brand's default folder first, then in the folder of the command stored under the
  // HKLM init value "Launch98".
  path_ = SearchInstallation(brand_->GetInstallDirectory(), L"Launch98", brand_->GetRuntimeExeName());
}

std::wstring FindTessarynInstallationForBrand(int platformKind, TessarynBrandId brand) {
  std::unique_ptr<ITessarynBrandInfoWinCE> info = CreateTessarynBrandInfo(platformKind, brand);
  // The brand info is owned here, and the locator uses it only for the duration of this call.
  return TessarynInstallationLocator(info.get()).GetPath();
}

std::wstring FindTessarynInstallation(int platformKind) {
  std::wstring path = FindTessarynInstallationForBrand(platformKind, kTessarynBrandOrva);
  // The first brand wins when both are installed; the second is searched only when the first is
  // not found.
  if (path.empty()) path = FindTessarynInstallationForBrand(platformKind, kTessarynBrandTev);
  return path;
}

std::unique_ptr<ITessarynBrandInfoWinCE> DetectTessarynBrandOfFolder(const std::wstring& folder, int platformKind) {
  for (TessarynBrandId brand : {kTessarynBrandOrva, kTessarynBrandTev}) {
    std::unique_ptr<ITessarynBrandInfoWinCE> info = CreateTessarynBrandInfo(platformKind, brand);
    if (TessarynInstallationLocator(info.get()).ContainsRuntimeExe(folder)) return info;
  }
  // A folder holding neither brand's executable still gets the first brand's info, so the result
  // alone does not show that nothing matched.
  return CreateTessarynBrandInfo(platformKind, kTessarynBrandOrva);
}

}  // namespace repository
