#include "applications/HmiInstallationLocator.h"

#include "OrvaUtils/KeyHandle.h"
#include "Support.h"
#include "ce/registry.h"

namespace repository {

using applications::Combine;
using applications::Fs;

namespace {
const wchar_t* const kInitKey = L"init";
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
  searched_ = true;
  const std::wstring standard = brand_->GetInstallDirectory();
  if (ContainsRuntimeExe(standard)) {
    path_ = standard;
    return;
  }
  // Installed elsewhere: the runtime's autorun command names the executable.
  if (!OrvaUtils::Registry::ValueExists(ce::HKEY_LOCAL_MACHINE, kInitKey, kRuntimeLaunch)) return;
  std::wstring command, folder;
  {
    OrvaUtils::Registry::KeyHandle init(ce::HKEY_LOCAL_MACHINE, kInitKey);
    OrvaUtils::Registry::GetString(init, kRuntimeLaunch, command);
  }
  Fs().GetDirectoryName(folder, command);
  if (!folder.empty() && ContainsRuntimeExe(folder)) path_ = folder;
}

std::wstring FindHmiInstallationForBrand(int platformKind, HmiBrandId brand) {
  std::unique_ptr<ICastrelHMIBrandInfo> info = CreateHmiBrandInfo(platformKind, brand);
  return HmiInstallationLocator(info.get()).GetPath();
}

std::wstring FindHmiInstallation(int platformKind) {
  std::wstring path = FindHmiInstallationForBrand(platformKind, kHmiBrandOrva);
  if (path.empty()) path = FindHmiInstallationForBrand(platformKind, kHmiBrandTev);
  return path;
}

}  // namespace repository
