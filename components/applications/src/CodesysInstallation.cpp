/*
 * Holds the CoDeSys layout of each platform: the main exe, the launcher exe, the default folder
 * and the matching kind of start-up entry. The shared methods of ICodesysInstallation work only
 * through these virtual getters. GetInstallPath takes the default folder when it holds the main
 * exe, and otherwise falls back to the folder of the program that the start-up entry runs. The X86
 * layout has no launcher: its GetLauncherExeName throws CoDeSysException and its IsLauncherExe
 * returns false, so callers that ask for the launcher must catch that exception.
 */
#include "applications/CodesysInstallation.h"

#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "applications/CodesysAutorun.h"

namespace repository {

using namespace applications;

std::wstring ICodesysInstallation::GetInstallPath() {
  const std::wstring folder = GetDefaultDirectory();
  if (ContainsMainExe(folder)) return folder;
  // The autorun object is built on the first fallback and then cached, so later calls reuse its
  // first scan.
  if (!autorun_) autorun_ = CreateAutorun();
  // Neither the default folder nor a start-up entry counts as not installed, and this throws
  // instead of returning an empty path.
  if (!autorun_->IsPresent()) throw CoDeSysException(L"CoDeSys is not installed");
  std::wstring directory;
  Fs().GetDirectoryName(directory, autorun_->GetCommand());
  return directory;
}

bool ICodesysInstallation::ContainsMainExe(const std::wstring& folder) const {
  return Fs().FileExists(Combine(folder, GetMainExeName()));
}

bool ICodesysInstallation::IsMainExe(const std::wstring& path) const {
  std::wstring name;
  // Only the file-name part of the path is compared, without regard to letter case.
  Fs().GetFileName(name, path, L"");
  return OrvaUtils::EqualsNoCase(name, GetMainExeName());
}

bool ICodesysInstallation::IsLauncherExe(const std::wstring& path) const {
  std::wstring name;
  Fs().GetFileName(name, path, L"");
  return OrvaUtils::EqualsNoCase(name, GetLauncherExeName());
}

ICodesysInstallation::~ICodesysInstallation() = default;

std::wstring CodesysInstallationARM::GetMainExeName() const { return L"CoDeSysControlWinCE70.exe"; }
std::wstring CodesysInstallationARM::GetLauncherExeName() const { return L"Runlatch.exe"; }
std::wstring CodesysInstallationARM::GetDefaultDirectory() const { return L"\\MMCMemory\\CoDeSys3"; }
std::unique_ptr<ICodesysAutorun> CodesysInstallationARM::CreateAutorun() const {
  return std::make_unique<CodesysAutorunARM>();
}

std::wstring CodesysInstallationX86::GetMainExeName() const { return L"CodesysSpWinCE.exe"; }
std::wstring CodesysInstallationX86::GetLauncherExeName() const {
  // Throws instead of returning an empty name, so callers that only want to skip the launcher
  // catch CoDeSysException.
  throw CoDeSysException(L"Launcher is not present in x86 version");
}
std::wstring CodesysInstallationX86::GetDefaultDirectory() const { return L"\\Program Files\\CoDeSys3"; }
bool CodesysInstallationX86::IsLauncherExe(const std::wstring&) const { return false; }
std::unique_ptr<ICodesysAutorun> CodesysInstallationX86::CreateAutorun() const {
  return std::make_unique<CodesysAutorunX86>();
}

std::unique_ptr<ICodesysInstallation> CreateCodesysInstallation(int platformKind) {
  if (platformKind == 1) return std::make_unique<CodesysInstallationX86>();
  if (platformKind == 2) return std::make_unique<CodesysInstallationARM>();
  throw CoDeSysException(L"Platform not supported");
}

// Throws when the panel's kind is neither 1 nor 2 or when CoDeSys is not found.
std::wstring FindCodesysInstallPath() { return CreateCodesysInstallation(PanelKind())->GetInstallPath(); }

}  // namespace repository
