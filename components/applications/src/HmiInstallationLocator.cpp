/*
 * Locates a brand's HMI installation folder, searching only once per locator and caching the
 * result. GetPath runs the search on its first call and returns an empty path when nothing was
 * found, which IsFound tests. FindHmiInstallation tries the first brand and then the second.
 */
#include "applications/HmiInstallationLocator.h"

#include "Support.h"

namespace repository {

using applications::Combine;
using applications::Fs;

namespace {
const wchar_t* const kRuntimeLaunch = L"Launch80";
}  // namespace

std::wstring HmiInstallationLocator::GetPath() {
  if (!searched_) Search();
  return path_;
}

bool HmiInstallationLocator::IsFound() { return !GetPath().empty(); }

bool HmiInstallationLocator::ContainsRuntimeExe(const std::wstring& folder) const {
  return Fs().FileExists(Combine(folder, brand_->GetRuntimeExeName()));
}

void HmiInstallationLocator::Search() {
  // The flag is set before the search, so a search that throws is not retried and later calls
  // return the empty path.
  searched_ = true;
  path_ = applications::SearchInstallation(brand_->GetInstallDirectory(), kRuntimeLaunch, brand_->GetRuntimeExeName());
}

std::wstring FindHmiInstallationForBrand(int platformKind, HmiBrandId brand) {
  std::unique_ptr<ICastrelHMIBrandInfo> info = CreateHmiBrandInfo(platformKind, brand);
  return HmiInstallationLocator(info.get()).GetPath();
}

std::wstring FindHmiInstallation(int platformKind) {
  std::wstring path = FindHmiInstallationForBrand(platformKind, kHmiBrandOrva);
  // The second brand is searched only when the first brand's installation is not found.
  if (path.empty()) path = FindHmiInstallationForBrand(platformKind, kHmiBrandTev);
  return path;
}

}  // namespace repository
