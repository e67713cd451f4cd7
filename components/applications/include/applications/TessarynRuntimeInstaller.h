// The file work of a restore or installation of the remote-access runtime: the stored runtime folder
// is staged first, then the runtime's own configuration ("config.xml" and "certs") of an existing
// installation is kept aside, the install folder emptied and the staged folder moved in; the
// libraries of the virtual Ethernet adapter and of the VPN filter driver are replaced when the stored
// copy differs from the panel's; an installation gets its kept configuration back; files that could
// only be renamed because they were in use are cleared away. Everything of one run lives in a fresh
// folder under "\Temp", removed at the end.
#pragma once

#include <string>

#include "applications/TessarynBrandInfo.h"

namespace repository {

class ComponentFiles;
class ComponentRepository;

class TessarynRuntimeInstaller {
 public:
  // The resources and the brand are not owned; the install path is the component's.
  TessarynRuntimeInstaller(ComponentFiles& files, const std::wstring& installPath, ComponentRepository& repository,
                           const ITessarynBrandInfoWinCE& brand, bool install);

  // What the installation needs from the repository, checked before anything changes: the stored
  // runtime folder, and the adapter library either stored or on the panel. TessarynRuntimeException
  // otherwise.
  void Check();
  // Check, then the whole replacement.
  void Install(bool vpnDriver);

  // The stored entries, relative to the component's folder.
  std::wstring RuntimeEntry() const;
  std::wstring AdapterEntry() const;
  std::wstring VpnDriverEntry() const;

 private:
  bool SaveUserFiles();
  bool SaveFile(const std::wstring& name);
  bool SaveDirectory(const std::wstring& name);
  void ExtractRuntimeFiles();
  void MoveRuntimeFiles();
  bool IsAdapterChanged();
  void ExtractAdapter();
  bool IsVpnDriverChanged();
  void ExtractVpnDriver();
  void RestoreUserFiles();
  void RestoreFile(const std::wstring& name);
  void RestoreDirectory(const std::wstring& name);
  void CleanupPaths();
  void RemoveWorkFolder();

  bool IsLibraryChanged(const std::wstring& panelPath, const std::wstring& entry);
  void ExtractLibrary(const std::wstring& panelPath, const std::wstring& entry, const std::wstring& what);
  bool IsStored(const std::wstring& entry);

  ComponentFiles& files_;
  const std::wstring& installPath_;
  std::wstring platform_;
  ComponentRepository& repository_;
  const ITessarynBrandInfoWinCE& brand_;
  bool install_;
  // This run's folder under "\Temp": the staged runtime folder and the kept configuration.
  std::wstring work_;
  std::wstring staged_;
  std::wstring kept_;
};

}  // namespace repository
