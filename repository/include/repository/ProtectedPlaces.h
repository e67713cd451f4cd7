// Places of the panel that no component may write, whatever its area declares; the restore manager
// checks every component to be restored against them before the first one is restored:
// - the panel's root and the root of each volume (only the clone's file system, which declares
//   the volumes whole, writes there), and the working folder "\Temp" aside;
// - the registry store "\RegPart" and the system folder "\Windows" (of which only the files a
//   component declares as its own system files, by their fixed names);
// - the folders another component's installed programs occupy on this panel: the manager's own
//   folder belongs to the manager's component, a runtime's install folder to that runtime's.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace repository {

class ComponentArea;

// The folders a component's programs occupy on this panel, found when asked (none when not installed).
using OccupiedFoldersFinder = std::function<std::vector<std::wstring>()>;

// Makes the component the only one that may write in the folders the finder gives. Registering a
// component again replaces its finder.
void RegisterOccupiedFolders(const std::wstring& componentName, OccupiedFoldersFinder finder);

struct OccupiedFolder {
  std::wstring folder;
  std::wstring owner;  // the component's name
};

// Every registered finder's folders on this panel now; a finder that fails gives none.
std::vector<OccupiedFolder> FindOccupiedFolders();

// Why the component may not write to the place, one of the folders its area declares; empty when it
// may.
std::wstring ProtectedPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& place,
                                   const std::vector<OccupiedFolder>& occupied);

// RepositoryMangerException naming the component, the place and why, for the first place of the area
// the component may not write to.
void CheckProtectedPlaces(const std::wstring& component, const ComponentArea& area,
                          const std::vector<OccupiedFolder>& occupied);

}  // namespace repository
