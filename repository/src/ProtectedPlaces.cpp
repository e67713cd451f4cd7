#include "repository/ProtectedPlaces.h"

#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"
#include "repository/TempDirectory.h"

namespace repository {

namespace {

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

// The clone's file system brings back the volumes whole, with the programs in them.
bool BringsWholeVolumes(const ComponentArea& area) { return area.CoversWholeVolumes() && area.ForClone(); }

std::wstring FolderOf(const PanelPlaces::Folder& folder) { return L"the folder " + folder.path + L" of " + folder.owner; }

}  // namespace

std::wstring SystemPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& path) {
  if (IsInside(kRegistryStore, path)) return L"the registry store";
  if (IsInside(kSystemFolder, path) && !(SegmentCount(path) >= 2 && IsDeclaredSystemFile(area, path)))
    return L"the system folder";
  // What lies directly in it becomes part of the system folder at the next boot; the clone's file
  // system brings it back as the backup found it.
  if (IsCopiedAtBoot(path) && !BringsWholeVolumes(area) &&
      !MayWriteInBootCopyFolder(component, path.substr(path.rfind(L'\\') + 1)))
    return L"the folder the boot copies into \\Windows";
  return L"";
}

std::wstring EntryPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& path,
                               const PanelPlaces& panel) {
  if (std::wstring problem = SystemPlaceProblem(component, area, path); !problem.empty()) return problem;
  for (const PanelPlaces::Folder& folder : panel.Folders())
    if (folder.manager && folder.owner != component && IsInside(folder.path, path)) return FolderOf(folder);
  return L"";
}

std::wstring ProgramOwnerKeptAside(const std::wstring& component, const ComponentArea& area, const std::wstring& path,
                                   const PanelPlaces& panel) {
  if (BringsWholeVolumes(area)) return L"";
  const PanelPlaces::Program* program = panel.ProgramAt(path);
  return program == nullptr || program->owner == component ? L"" : program->owner;
}

std::wstring ProtectedPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& place,
                                   const PanelPlaces& panel) {
  if (!IsPlainPanelPath(place)) return L"not a plain panel path";
  const std::size_t segments = SegmentCount(place);
  if (segments == 0) return L"the panel's root";
  const bool whole = BringsWholeVolumes(area);
  const bool claimed = area.IsClaimed(place);
  // A place only added to may be a folder under a name the boot would copy: its entries, the files
  // themselves, are judged where they land.
  if (std::wstring problem = SystemPlaceProblem(component, area, place);
      !problem.empty() && (claimed || !IsCopiedAtBoot(place)))
    return problem;
  // Replacing the folder would replace the files the boot copies into the system folder; what is
  // added to it is the system's as well, but for the names a component is allowed there.
  if (OrvaUtils::EqualsNoCase(place, kBootCopyFolder) && !whole) return L"the folder the boot copies into \\Windows";
  if (segments == 1 && claimed && !whole && !OrvaUtils::EqualsNoCase(place, TempDirectory::DefaultRoot()))
    return L"a volume root";
  if (claimed && !whole && IsInside(place, kBootCopyFolder)) return L"a folder holding the one the boot copies into \\Windows";
  for (const PanelPlaces::Folder& other : panel.Folders()) {
    if (other.owner == component) continue;
    // The manager's folders take nothing from another component; a folder holding one is judged
    // entry by entry when it is only added to, and a whole volume must keep it as it is.
    if (other.manager && (IsInside(other.path, place) ||
                          (claimed && IsInside(place, other.path) && !(whole && area.IsKept(other.path)))))
      return FolderOf(other);
    // Another component's programs: a claim never takes their folder, nor a folder around it.
    if (!other.manager && claimed && !whole && (IsInside(other.path, place) || IsInside(place, other.path)))
      return FolderOf(other);
  }
  return L"";
}

void CheckProtectedPlaces(const std::wstring& component, const ComponentArea& area, const PanelPlaces& panel) {
  for (const std::wstring& place : area.Folders()) {
    const std::wstring problem = ProtectedPlaceProblem(component, area, place, panel);
    if (problem.empty()) continue;
    detail::Log(detail::kLogError, L"Restore;refused;" + component + L";" + place + L";" + problem);
    throw RepositoryMangerException(component + L" may not write to '" + place + L"': " + problem);
  }
}

}  // namespace repository
