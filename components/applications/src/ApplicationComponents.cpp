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
#include "applications/CodesysAutorun.h"
#include "applications/CodesysInstallation.h"
#include "applications/HmiBrandInfo.h"
#include "applications/TessarynBrandInfo.h"
#include "HmiNames.h"
#include "applications/HmiInstallationLocator.h"
#include "applications/ORVAVestrumFiles.h"
#include "applications/TessarynInstallationLocator.h"
#include "repository/ComponentFactory.h"
#include "repository/PanelPlaces.h"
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

// The programs of both editions of a runtime, by file name.
std::vector<std::wstring> HmiPrograms() {
  std::vector<std::wstring> names;
  for (HmiBrandId brand : {kHmiBrandOrva, kHmiBrandTev}) names.push_back(CreateHmiBrandInfo(2, brand)->GetRuntimeExeName());
  names.push_back(applications::kUploadServerExe);
  return names;
}

std::vector<std::wstring> TessarynPrograms() {
  std::vector<std::wstring> names;
  for (TessarynBrandId brand : {kTessarynBrandOrva, kTessarynBrandTev})
    names.push_back(CreateTessarynBrandInfo(2, brand)->GetRuntimeExeName());
  names.push_back(L"TessarynRouterHelper.exe");
  return names;
}

// The boot entry that starts CODESYS on this panel, whatever its number.
std::vector<int> CodesysBootEntries() {
  std::vector<int> numbers = {kCodesysBootEntry};
  try {
    const std::unique_ptr<ICodesysAutorun> autorun = CreateCodesysAutorun(PanelKind());
    if (const std::optional<BootEntryName> entry = ParseBootEntryName(autorun->GetEntryName())) numbers.push_back(entry->number);
  } catch (const OrvaUtils::Exception&) {
    // No start-up entry found.
  }
  return numbers;
}

// What each application component has on this panel: the folders of its installed programs (each
// taken only by its own component), the programs it and its boot entries start, the boot entries
// it owns.
void RegisterComponentPlaceFinders() {
  RegisterComponentPlaces(L"CastrelHMI", [] {
    return ComponentPlaces{Found(FindHmiInstallation(PanelKind())), HmiPrograms(), {80, 90}};
  });
  RegisterComponentPlaces(L"TessarynRuntime", [] {
    return ComponentPlaces{Found(FindTessarynInstallation(PanelKind())), TessarynPrograms(), {98}};
  });
  RegisterComponentPlaces(L"CoDeSys", [] {
    ComponentPlaces places;
    places.folders = Existing({kCodesysRetentiveFolder});
    try {
      places.folders.push_back(FindCodesysInstallPath());
    } catch (const OrvaUtils::Exception&) {
      // Not installed.
    }
    places.programNames = {CodesysInstallationARM().GetMainExeName(), CodesysInstallationARM().GetLauncherExeName(),
                           CodesysInstallationX86().GetMainExeName()};
    places.bootEntries = CodesysBootEntries();
    return places;
  });
  RegisterComponentPlaces(L"MPIServer", [] {
    return ComponentPlaces{Existing({GetMpiServerDirectory(PanelKind())}), {MpiProgramFiles().front()}, {}};
  });
  // The manager's folders of both platforms' layouts, and that of the older layout: no other
  // component writes there, not even an added file. The helper's boot entry is the manager's.
  RegisterComponentPlaces(
      L"ORVAVestrum",
      [] {
        return ComponentPlaces{{ORVAVestrumFilesARM().GetInstallDirectory(), ORVAVestrumFilesX86().GetInstallDirectory(),
                                GetOldManagerFolder()},
                               {GetManagerExeName(), L"VestrumHelper.exe"},
                               {kManagerBootEntry}};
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
  RegisterComponentPlaceFinders();
}

std::unique_ptr<Component> CreateApplicationComponent(const std::wstring& name, ComponentRepository& repository) {
  for (const auto& [known, creator] : Creators())
    if (name == known) return creator(name, repository);
  return nullptr;
}

}  // namespace repository
