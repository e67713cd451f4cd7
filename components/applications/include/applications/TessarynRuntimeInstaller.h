// The file work of a restore or installation of the remote-access runtime: the stored runtime folder
// is built beside the installed one (StagedFolder), the runtime's own configuration ("config.xml" and
// "certs") of an existing installation is kept aside in a work folder under "\Temp", an installation
// gets it back into the new folder, and the new folder is swapped in whole; the libraries of the
// virtual Ethernet adapter and of the VPN filter driver are replaced when the stored copy differs from
// the panel's; files that could only be renamed because they were in use are cleared away. A failed
// or cut run leaves the old runtime whole. The kept configuration stays in "\Temp" as the panel's
// previous one; a run that goes on after a cut or a failure takes the configuration its earlier run
// kept (the install folder may already hold the repository's).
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
  void ExtractRuntimeFiles(const std::wstring& destination);
  bool IsAdapterChanged();
  void ExtractAdapter();
  bool IsVpnDriverChanged();
  void ExtractVpnDriver();
  void RestoreUserFiles(const std::wstring& folder);
  void RestoreFile(const std::wstring& folder, const std::wstring& name);
  void RestoreDirectory(const std::wstring& folder, const std::wstring& name);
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
  // This run's folder under "\Temp" for the kept configuration ("kept", written as "keeping" until
  // it is whole), or the earlier run's kept configuration.
  std::wstring work_;
  std::wstring kept_;
};

}  // namespace repository
