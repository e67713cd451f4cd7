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

struct Finder {
  OccupiedFoldersFinder find;
  bool manager = false;
};

struct Finders {
  std::mutex lock;
  std::map<std::wstring, Finder> byComponent;
  std::map<std::wstring, std::function<bool(const std::wstring&)>> bootCopyNames;
};

const wchar_t* const kBootCopyFolder = L"\\MMCMemory\\CopyToWindows";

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

bool SamePath(const std::wstring& a, const std::wstring& b) { return IsInside(a, b) && IsInside(b, a); }

// The place is declared only as the destination of installations that add files to it.
bool OnlyAddsTo(const ComponentArea& area, const std::wstring& place) {
  for (const std::wstring& replaced : area.ReplacedFolders())
    if (SamePath(replaced, place)) return false;
  for (const ComponentArea::Installation& installation : area.Installations())
    if (SamePath(installation.destination, place)) return true;
  return false;  // not declared at all: taken as replaced
}

bool AllowedInBootCopyFolder(const std::wstring& component, const std::wstring& path) {
  const std::size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos || !OrvaUtils::EqualsNoCase(path.substr(0, cut), kBootCopyFolder)) return false;
  std::function<bool(const std::wstring&)> allowed;
  {
    Finders& state = PlacesState();
    std::lock_guard<std::mutex> hold(state.lock);
    auto it = state.bootCopyNames.find(component);
    if (it == state.bootCopyNames.end()) return false;
    allowed = it->second;
  }
  return allowed(path.substr(cut + 1));
}

bool IsDeclaredSystemFile(const ComponentArea& area, const std::wstring& place) {
  for (const std::wstring& file : area.SystemFiles())
    if (OrvaUtils::EqualsNoCase(file, place)) return true;
  return false;
}

}  // namespace

void RegisterOccupiedFolders(const std::wstring& componentName, OccupiedFoldersFinder finder, bool manager) {
  Finders& state = PlacesState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.byComponent[componentName] = Finder{std::move(finder), manager};
}

void AllowInBootCopyFolder(const std::wstring& componentName, std::function<bool(const std::wstring& name)> allowed) {
  Finders& state = PlacesState();
  std::lock_guard<std::mutex> hold(state.lock);
  state.bootCopyNames[componentName] = std::move(allowed);
}

std::vector<OccupiedFolder> FindOccupiedFolders() {
  std::map<std::wstring, Finder> finders;
  {
    Finders& state = PlacesState();
    std::lock_guard<std::mutex> hold(state.lock);
    finders = state.byComponent;
  }
  std::vector<OccupiedFolder> occupied;
  for (const auto& [owner, finder] : finders) {
    std::vector<std::wstring> folders;
    try {
      folders = finder.find();
    } catch (...) {
      continue;  // nothing of it found on this panel
    }
    for (const std::wstring& folder : folders)
      if (IsPlainPanelPath(folder) && SegmentCount(folder) >= 2) occupied.push_back({folder, owner, finder.manager});
  }
  return occupied;
}

std::wstring SystemPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& path) {
  const std::size_t segments = SegmentCount(path);
  if (IsInside(L"\\RegPart", path)) return L"the registry store";
  if (IsInside(L"\\Windows", path) && !(segments >= 2 && IsDeclaredSystemFile(area, path))) return L"the system folder";
  // What lies in it becomes part of the system folder at the next boot. The clone's file system
  // brings back the volume whole, this folder as the backup found it.
  const bool wholeVolumes = area.CoversWholeVolumes() && area.ForClone();
  // (A place holding it is a volume root or the panel's root, refused as such.)
  if (IsInside(kBootCopyFolder, path) && !wholeVolumes && !AllowedInBootCopyFolder(component, path))
    return L"the folder the boot copies into \\Windows";
  return L"";
}

std::wstring ProtectedPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& place,
                                   const std::vector<OccupiedFolder>& occupied) {
  if (!IsPlainPanelPath(place)) return L"not a plain panel path";
  const std::size_t segments = SegmentCount(place);
  if (segments == 0) return L"the panel's root";
  if (std::wstring problem = SystemPlaceProblem(component, area, place); !problem.empty()) return problem;
  // The clone's file system brings back the volumes whole, the programs in them too.
  const bool wholeVolumes = area.CoversWholeVolumes() && area.ForClone();
  if (segments == 1 && !wholeVolumes && !OrvaUtils::EqualsNoCase(place, TempDirectory::DefaultRoot()))
    return L"a volume root";
  if (wholeVolumes) return L"";
  // Files added to a runtime's folder leave its programs in place; the manager's folders take none.
  const bool onlyAdds = OnlyAddsTo(area, place);
  for (const OccupiedFolder& other : occupied) {
    if (other.owner == component || (onlyAdds && !other.manager)) continue;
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
