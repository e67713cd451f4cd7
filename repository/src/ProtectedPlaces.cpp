#include "repository/ProtectedPlaces.h"

#include <map>
#include <mutex>

#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"
#include "repository/TempDirectory.h"

namespace repository {

namespace {

struct Finders {
  std::mutex lock;
  std::map<std::wstring, OccupiedFoldersFinder> byComponent;
};

Finders& PlacesState() {
  static Finders state;
  return state;
}

bool IsInside(const std::wstring& parent, const std::wstring& path) { return detail::Fs().IsInsideDirectory(parent, path); }

std::size_t SegmentCount(const std::wstring& path) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] != L'\\' && (i == 0 || path[i - 1] == L'\\')) ++count;
  return count;
}

bool IsDeclaredSystemFile(const ComponentArea& area, const std::wstring& place) {
  for (const std::wstring& file : area.SystemFiles())
    if (OrvaUtils::EqualsNoCase(file, place)) return true;
  return false;
}

}  // namespace

void RegisterOccupiedFolders(const std::wstring& componentName, OccupiedFoldersFinder finder) {
  Finders& state = PlacesState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.byComponent[componentName] = std::move(finder);
}

std::vector<OccupiedFolder> FindOccupiedFolders() {
  std::map<std::wstring, OccupiedFoldersFinder> finders;
  {
    Finders& state = PlacesState();
    std::lock_guard<std::mutex> hold(state.lock);
    finders = state.byComponent;
  }
  std::vector<OccupiedFolder> occupied;
  for (const auto& [owner, finder] : finders) {
    std::vector<std::wstring> folders;
    try {
      folders = finder();
    } catch (...) {
      continue;  // nothing of it found on this panel
    }
    for (const std::wstring& folder : folders)
      if (IsPlainPanelPath(folder) && SegmentCount(folder) >= 2) occupied.push_back({folder, owner});
  }
  return occupied;
}

std::wstring ProtectedPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& place,
                                   const std::vector<OccupiedFolder>& occupied) {
  if (!IsPlainPanelPath(place)) return L"not a plain panel path";
  const std::size_t segments = SegmentCount(place);
  if (segments == 0) return L"the panel's root";
  if (IsInside(L"\\RegPart", place)) return L"the registry store";
  if (IsInside(L"\\Windows", place) && !(segments >= 2 && IsDeclaredSystemFile(area, place)))
    return L"the system folder";
  // The clone's file system brings back the volumes whole, the programs in them too.
  const bool wholeVolumes = area.CoversWholeVolumes() && area.ForClone();
  if (segments == 1 && !wholeVolumes && !OrvaUtils::EqualsNoCase(place, TempDirectory::DefaultRoot()))
    return L"a volume root";
  if (wholeVolumes) return L"";
  for (const OccupiedFolder& other : occupied) {
    if (other.owner == component) continue;
    if (IsInside(other.folder, place) || IsInside(place, other.folder))
      return L"the folder " + other.folder + L" of " + other.owner;
  }
  return L"";
}

void CheckProtectedPlaces(const std::wstring& component, const ComponentArea& area,
                          const std::vector<OccupiedFolder>& occupied) {
  for (const std::wstring& place : area.Folders()) {
    const std::wstring problem = ProtectedPlaceProblem(component, area, place, occupied);
    if (problem.empty()) continue;
    detail::Log(detail::kLogError, L"Restore;refused;" + component + L";" + place + L";" + problem);
    throw RepositoryMangerException(component + L" may not write to '" + place + L"': " + problem);
  }
}

}  // namespace repository
