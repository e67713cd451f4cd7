#include "applications/TessarynRuntimeInstaller.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "OrvaUtils/MD5.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "applications/TessarynExceptions.h"
#include "repository/Component.h"
#include "repository/ComponentFiles.h"
#include "repository/TempDirectory.h"

namespace repository {

using namespace applications;

namespace {

const wchar_t* const kInstallerRuntimeFolder = L"Tessaryn Runtime";
const wchar_t* const kConfigFile = L"config.xml";
const wchar_t* const kCertificates = L"certs";

[[noreturn]] void CannotKeep() { throw TessarynRuntimeException(L"Cannot backup configuration before the installation"); }

std::wstring DirectoryOf(const std::wstring& path) {
  std::wstring folder;
  Fs().GetDirectoryName(folder, path);
  return folder;
}

bool OnInternalFlash(const std::wstring& path) {
  return path.size() >= 10 && OrvaUtils::EqualsNoCase(std::wstring_view(path).substr(0, 10), L"\\NANDFlash") &&
         (path.size() == 10 || path[10] == L'\\');
}

}  // namespace

TessarynRuntimeInstaller::TessarynRuntimeInstaller(ComponentFiles& files, const std::wstring& installPath,
                                                   ComponentRepository& repository,
                                                   const ITessarynBrandInfoWinCE& brand, bool install)
    : files_(files),
      installPath_(installPath),
      platform_(OrvaUtils::PlatformKindNameW(PanelKind())),
      repository_(repository),
      brand_(brand),
      install_(install) {}

std::wstring TessarynRuntimeInstaller::RuntimeEntry() const { return Combine(platform_, kInstallerRuntimeFolder); }
// The platform name followed directly by the library's full path.
std::wstring TessarynRuntimeInstaller::AdapterEntry() const { return platform_ + brand_.GetEthernetAdapterPath(); }
std::wstring TessarynRuntimeInstaller::VpnDriverEntry() const { return platform_ + brand_.GetVpnDriverPath(); }

// Listed through the entry's folder, so that neither a missing entry nor an empty file is taken for
// the other.
bool TessarynRuntimeInstaller::IsStored(const std::wstring& entry) {
  std::vector<std::wstring> names;
  files_.GetSubPaths(names, DirectoryOf(entry));
  std::wstring name;
  Fs().GetFileName(name, entry, L"");
  return std::any_of(names.begin(), names.end(), [&](const std::wstring& n) { return OrvaUtils::EqualsNoCase(n, name); });
}

void TessarynRuntimeInstaller::Check() {
  std::vector<std::wstring> runtime;
  files_.GetSubPaths(runtime, RuntimeEntry());
  if (runtime.empty()) throw TessarynRuntimeException(L"Runtime files not found in backup");
  // The virtual adapter is installed with the runtime: without its library it could never start.
  if (!IsStored(AdapterEntry()) && !Fs().FileExists(brand_.GetEthernetAdapterPath()))
    throw TessarynRuntimeException(L"Ethernet adapter library not found");
}

void TessarynRuntimeInstaller::Install(bool vpnDriver) {
  Check();
  if (OnInternalFlash(installPath_)) files_.UnlockFlash();
  // The old folder an earlier run moved aside for its new one comes back first.
  PutBackEarlierFolder(installPath_);
  StagedFolder staged(installPath_);
  ExtractRuntimeFiles(staged.Path());
  bool kept = false;
  const std::wstring earlier = FindEarlierSetAside(L"kept");
  if (!earlier.empty()) {
    // The panel's own configuration: the install folder may hold the repository's by now.
    kept_ = earlier;
    kept = true;
    Log(kLogInfo, L"The runtime's configuration kept by an earlier run of this restore is in " + kept_);
  } else if (Fs().DirectoryExists(installPath_)) {
    kept = SaveUserFiles();
  }
  if (kept && install_) RestoreUserFiles(staged.Path());
  staged.SwapIn();
  if (IsAdapterChanged()) ExtractAdapter();
  if (vpnDriver && IsVpnDriverChanged()) ExtractVpnDriver();
  CleanupPaths();
}

void TessarynRuntimeInstaller::RemoveWorkFolder() {
  try {
    Fs().Remove(work_);
  } catch (const OrvaUtils::Exception& e) {
    Log(kLogError, L"Cannot remove " + work_ + L": " + e.GetMessage());
  }
}

// Into "keeping", renamed to "kept" once whole: a run cut while it copies leaves no half copy that a
// later run would take for the configuration.
bool TessarynRuntimeInstaller::SaveUserFiles() {
  TempDirectory::Instance().CreateUniqueSubdirectory(work_);
  const std::wstring keeping = Combine(work_, L"keeping");
  kept_ = keeping;
  Fs().CreateDirectory(kept_);
  const bool file = SaveFile(kConfigFile);
  const bool directory = SaveDirectory(kCertificates);
  if (!file && !directory) {
    RemoveWorkFolder();
    return false;
  }
  kept_ = Combine(work_, L"kept");
  if (!Fs().MoveFile(keeping, kept_)) CannotKeep();
  Log(kLogInfo, L"The runtime's configuration is kept in " + kept_);
  return true;
}

bool TessarynRuntimeInstaller::SaveFile(const std::wstring& name) {
  const std::wstring source = Combine(installPath_, name);
  if (!Fs().FileExists(source)) return false;
  Log(kLogDebug, L"Backup of " + name);
  if (!Fs().CopyReplacing(source, Combine(kept_, name), true)) CannotKeep();
  return true;
}

bool TessarynRuntimeInstaller::SaveDirectory(const std::wstring& name) {
  const std::wstring source = Combine(installPath_, name);
  if (!Fs().DirectoryExists(source)) return false;
  Log(kLogDebug, L"Backup of directory " + name);
  if (!CopyTree(Combine(kept_, name), source)) CannotKeep();
  return true;
}

// A runtime folder that is missing or cannot be extracted ends the installation before the install
// folder is touched.
void TessarynRuntimeInstaller::ExtractRuntimeFiles(const std::wstring& destination) {
  Log(kLogDebug, L"Extracting runtime files");
  files_.ExtractComponentPath(destination, RuntimeEntry());
  Log(kLogDebug, L"Runtime file extracted");
}

// A library the repository does not carry stays as the panel has it.
bool TessarynRuntimeInstaller::IsLibraryChanged(const std::wstring& panelPath, const std::wstring& entry) {
  if (!Fs().FileExists(panelPath)) return true;
  if (!IsStored(entry)) return false;
  std::vector<std::uint8_t> stored;
  files_.ReadComponentBuffer(stored, entry);
  OrvaUtils::MD5 panel, repository;
  return panel.DigestFile(panelPath) != repository.DigestMemory(stored.data(), stored.size());
}

void TessarynRuntimeInstaller::ExtractLibrary(const std::wstring& panelPath, const std::wstring& entry,
                                              const std::wstring& what) {
  // A library in use cannot be deleted: it goes aside to a "_rm_" name, cleared after the restart.
  if (Fs().FileExists(panelPath)) {
    std::wstring aside;
    Fs().DeleteOrRename(aside, panelPath);
  }
  if (files_.TryExtractComponentPath(panelPath, entry)) {
    repository_.RequireReboot();
    Log(kLogDebug, what + L" files extracted");
  } else {
    Log(kLogDebug, what + L" files not found in backup");
  }
}

bool TessarynRuntimeInstaller::IsAdapterChanged() {
  return IsLibraryChanged(brand_.GetEthernetAdapterPath(), AdapterEntry());
}

void TessarynRuntimeInstaller::ExtractAdapter() {
  Log(kLogDebug, L"Extracting ethernet adapter files");
  ExtractLibrary(brand_.GetEthernetAdapterPath(), AdapterEntry(), L"Ethernet adapter");
}

bool TessarynRuntimeInstaller::IsVpnDriverChanged() {
  return IsLibraryChanged(brand_.GetVpnDriverPath(), VpnDriverEntry());
}

void TessarynRuntimeInstaller::ExtractVpnDriver() {
  Log(kLogDebug, L"Extracting VPN Driver files");
  ExtractLibrary(brand_.GetVpnDriverPath(), VpnDriverEntry(), L"VPN Driver");
}

// Copies into the new folder: the kept configuration stays as it is until the new folder is in place.
void TessarynRuntimeInstaller::RestoreUserFiles(const std::wstring& folder) {
  RestoreFile(folder, kConfigFile);
  RestoreDirectory(folder, kCertificates);
}

void TessarynRuntimeInstaller::RestoreFile(const std::wstring& folder, const std::wstring& name) {
  const std::wstring kept = Combine(kept_, name);
  if (!Fs().FileExists(kept)) return;
  Log(kLogDebug, L"Restore of " + name);
  if (!Fs().CopyReplacing(kept, Combine(folder, name), true))
    throw TessarynRuntimeException(L"Cannot restore configuration after the installation");
}

void TessarynRuntimeInstaller::RestoreDirectory(const std::wstring& folder, const std::wstring& name) {
  const std::wstring kept = Combine(kept_, name);
  if (!Fs().DirectoryExists(kept)) return;
  Log(kLogDebug, L"Restore of directory " + name);
  if (!CopyTree(Combine(folder, name), kept)) throw TessarynRuntimeException(L"Cannot restore configuration after the installation");
}

void TessarynRuntimeInstaller::CleanupPaths() {
  Log(kLogDebug, L"Cleanup paths BEGIN");
  const std::wstring adapterFolder = DirectoryOf(brand_.GetEthernetAdapterPath());
  Fs().CleanupDirectory(adapterFolder);
  Fs().CleanupDirectory(installPath_);
  // The same clean-up again after the restart, when the renamed libraries are no longer loaded.
  repository_.AddCleanupDirectory(adapterFolder);
  repository_.AddCleanupDirectory(installPath_);
  Log(kLogDebug, L"Cleanup paths END");
}

}  // namespace repository
