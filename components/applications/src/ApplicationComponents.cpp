#include "applications/ApplicationComponents.h"

#include <utility>
#include <vector>

#include "applications/CastrelHmi.h"
#include "applications/CastrelHmiProjects.h"
#include "applications/CoDeSys.h"
#include "applications/MPIServer.h"
#include "applications/ORVAVestrum.h"
#include "applications/TessarynRuntime.h"
#include "FixedPaths.h"
#include "Support.h"
#include "applications/CodesysInstallation.h"
#include "applications/HmiInstallationLocator.h"
#include "applications/ORVAVestrumFiles.h"
#include "applications/TessarynInstallationLocator.h"
#include "repository/ComponentFactory.h"
#include "repository/ProtectedPlaces.h"
#include "OrvaUtils/StringUtils.h"

namespace repository {

namespace {

template <typename T>
std::unique_ptr<Component> Make(const std::wstring&, ComponentRepository& repository) {
  return std::make_unique<T>(repository);
}

const std::vector<std::pair<const wchar_t*, ComponentCreator>>& Creators() {
  static const std::vector<std::pair<const wchar_t*, ComponentCreator>> creators = {
      {L"CastrelHMI", &Make<CastrelHmi>},
      {L"CastrelHMIProjects", &Make<CastrelHmiProjects>},
      {L"CoDeSys", &Make<CoDeSys>},
      {L"MPIServer", &Make<MPIServer>},
      {L"ORVAVestrum", &Make<ORVAVestrum>},
      {L"TessarynRuntime", &Make<TessarynRuntime>},
  };
  return creators;
}

using applications::Fs;
using applications::PanelKind;

// The folders of this panel's installed programs, each writable only by its own component.
std::vector<std::wstring> Found(const std::wstring& folder) {
  if (folder.empty()) return {};
  return {folder};
}

std::vector<std::wstring> Existing(std::vector<std::wstring> folders) {
  std::vector<std::wstring> found;
  for (std::wstring& folder : folders)
    if (Fs().DirectoryExists(folder)) found.push_back(std::move(folder));
  return found;
}

void RegisterOccupiedFolderFinders() {
  RegisterOccupiedFolders(L"CastrelHMI", [] { return Found(FindHmiInstallation(PanelKind())); });
  RegisterOccupiedFolders(L"TessarynRuntime", [] { return Found(FindTessarynInstallation(PanelKind())); });
  RegisterOccupiedFolders(L"CoDeSys", [] {
    std::vector<std::wstring> folders = Existing({kCodesysRetentiveFolder});
    const std::wstring program = FindCodesysInstallPath();  // throws when not installed
    folders.push_back(program);
    return folders;
  });
  RegisterOccupiedFolders(L"MPIServer", [] { return Existing({GetMpiServerDirectory(PanelKind())}); });
  // The manager's own folder (of this platform's layout), and that of the older layout: no other
  // component writes there, not even an added file.
  RegisterOccupiedFolders(
      L"ORVAVestrum",
      [] {
        std::vector<std::wstring> folders = {GetManagerFolder()};
        if (PanelKind() == 1) folders.push_back(ORVAVestrumFilesX86().GetInstallDirectory());
        std::vector<std::wstring> old = Existing({GetOldManagerFolder()});
        folders.insert(folders.end(), old.begin(), old.end());
        return folders;
      },
      true);
  // What the boot copies into the system folder: custom fonts, and the manager's applet under its
  // current name and the older one's.
  AllowInBootCopyFolder(L"CastrelHMIProjects", [](const std::wstring& name) {
    return name.size() > 4 && OrvaUtils::EqualsNoCase(std::wstring_view(name).substr(name.size() - 4), L".ttc");
  });
  AllowInBootCopyFolder(L"ORVAVestrum", [](const std::wstring& name) {
    for (const std::wstring& applet : {std::wstring(GetControlPanelLinkPath()), std::wstring(kOldManagerAppletCopy)})
      if (OrvaUtils::EqualsNoCase(applet.substr(applet.rfind(L'\\') + 1), name)) return true;
    return false;
  });
}

}  // namespace

void RegisterApplicationComponents() {
  for (const auto& [name, creator] : Creators()) ComponentFactory::Register(name, creator);
  RegisterOccupiedFolderFinders();
}

std::unique_ptr<Component> CreateApplicationComponent(const std::wstring& name, ComponentRepository& repository) {
  for (const auto& [known, creator] : Creators())
    if (name == known) return creator(name, repository);
  return nullptr;
}

}  // namespace repository
