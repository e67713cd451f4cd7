/*
 * Holds the fixed names and folders of two HMI brands: product name, runtime exe, boot file and
 * project extension differ by brand, and the install folder also differs by platform.
 * CreateHmiBrandInfo maps kind 2 to the ARM classes and kind 1 to the X86 classes for each brand
 * id. CreateHmiBrandInfoByName maps a stored product name back to its brand.
 * DetectHmiBrandOfFolder chooses the brand whose runtime exe a folder holds.
 */
#include "applications/HmiBrandInfo.h"

#include "applications/HmiExceptions.h"
#include "applications/HmiInstallationLocator.h"

namespace repository {

std::wstring OrvaBrandInfo::GetProductName() const { return L"Castrel HMI"; }
std::wstring OrvaBrandInfo::GetRuntimeExeName() const { return L"CastrelHMICE.exe"; }
std::wstring OrvaBrandInfo::GetBootFileName() const { return L"CastrelHMICE.boot"; }
std::wstring OrvaBrandInfo::GetProjectExtension() const { return L"hmiprj"; }
std::wstring OrvaBrandInfoARM::GetInstallDirectory() const { return L"\\NANDFlash\\CastrelHMI"; }
std::wstring OrvaBrandInfoX86::GetInstallDirectory() const { return L"\\Program Files\\CastrelHMI"; }

std::wstring TevBrandInfo::GetProductName() const { return L"VELMARIS studio HMI"; }
std::wstring TevBrandInfo::GetRuntimeExeName() const { return L"VELMARISstudioHMICE.exe"; }
std::wstring TevBrandInfo::GetBootFileName() const { return L"VELMARISstudioHMICE.boot"; }
std::wstring TevBrandInfo::GetProjectExtension() const { return L"vlshmiprj"; }
std::wstring TevBrandInfoARM::GetInstallDirectory() const { return L"\\NANDFlash\\VELMARIS studio HMI"; }
std::wstring TevBrandInfoX86::GetInstallDirectory() const { return L"\\Program Files\\VELMARIS studio HMI"; }

std::unique_ptr<ICastrelHMIBrandInfo> CreateHmiBrandInfo(int platformKind, HmiBrandId brand) {
  if (platformKind == 2 && brand == kHmiBrandOrva) return std::make_unique<OrvaBrandInfoARM>();
  if (platformKind == 2 && brand == kHmiBrandTev) return std::make_unique<TevBrandInfoARM>();
  if (platformKind == 1 && brand == kHmiBrandOrva) return std::make_unique<OrvaBrandInfoX86>();
  if (platformKind == 1 && brand == kHmiBrandTev) return std::make_unique<TevBrandInfoX86>();
  // Any other platform kind reaches this line, and so does a brand id other than the two handled.
  throw CastrelHmiException(L"Win32 platform not supported.");
}

std::unique_ptr<ICastrelHMIBrandInfo> CreateHmiBrandInfoByName(int platformKind, const std::wstring& productName) {
  // The product name must match exactly, letter case included, and any other name throws.
  if (productName == L"Castrel HMI") return CreateHmiBrandInfo(platformKind, kHmiBrandOrva);
  if (productName == L"VELMARIS studio HMI") return CreateHmiBrandInfo(platformKind, kHmiBrandTev);
  throw CastrelHmiException(L"Unrecognized brand '" + productName + L"'");
}

std::unique_ptr<ICastrelHMIBrandInfo> DetectHmiBrandOfFolder(const std::wstring& folder, int platformKind) {
  // The first brand is tried first, so a folder holding both runtime exes is taken as the first
  // brand.
  for (HmiBrandId brand : {kHmiBrandOrva, kHmiBrandTev}) {
    std::unique_ptr<ICastrelHMIBrandInfo> info = CreateHmiBrandInfo(platformKind, brand);
    if (HmiInstallationLocator(info.get()).ContainsRuntimeExe(folder)) return info;
  }
  // A folder with neither runtime exe falls back to the first brand; an unsupported kind still
  // throws.
  return CreateHmiBrandInfo(platformKind, kHmiBrandOrva);
}

}  // namespace repository
