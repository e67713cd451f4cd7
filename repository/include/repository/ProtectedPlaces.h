// Places of the panel that no component may write, whatever its area declares; the restore manager
// checks every component to be restored against them before the first one is restored:
// - the panel's root and the root of each volume (only the clone's file system, which declares
//   the volumes whole, writes there), and the working folder "\Temp" aside;
// - the registry store "\RegPart" and the system folder "\Windows" (of which only the files a
//   component declares as its own system files, by their fixed names);
// - "\MMCMemory\CopyToWindows", whose files the boot copies into the system folder: only the file
//   names a component is allowed there (custom fonts, the manager's applets), and the clone's file
//   system, which brings the volume whole;
// - the manager's own folders, written by the manager's component alone;
// - the folders another component's installed programs occupy, to a component that would empty or
//   replace them; adding files to a runtime's folder (projects, add-ons) is allowed.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace repository {

class ComponentArea;

// The folders a component's programs occupy on this panel, found when asked (none when not installed).
using OccupiedFoldersFinder = std::function<std::vector<std::wstring>()>;

// Makes the component the only one that may replace the folders the finder gives (manager: the
// only one that may write in them at all). Registering a component again replaces its finder.
void RegisterOccupiedFolders(const std::wstring& componentName, OccupiedFoldersFinder finder, bool manager = false);

// The file names (directly in "\MMCMemory\CopyToWindows") the component may write there.
void AllowInBootCopyFolder(const std::wstring& componentName, std::function<bool(const std::wstring& name)> allowed);

struct OccupiedFolder {
  std::wstring folder;
  std::wstring owner;    // the component's name
  bool manager = false;  // no other component writes in it, not even adding files
};

// Every registered finder's folders on this panel now; a finder that fails gives none.
std::vector<OccupiedFolder> FindOccupiedFolders();

// Why the component may not write to the place, one of the folders its area declares; empty when it
// may.
std::wstring ProtectedPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& place,
                                   const std::vector<OccupiedFolder>& occupied);

// Why the component may not write the file or folder at the path because of the system's own places
// ("\Windows", "\RegPart", "\MMCMemory\CopyToWindows"); empty when it may. The plan asks it of
// every path an installation extracts to.
std::wstring SystemPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& path);

// RepositoryMangerException naming the component, the place and why, for the first place of the area
// the component may not write to.
void CheckProtectedPlaces(const std::wstring& component, const ComponentArea& area,
                          const std::vector<OccupiedFolder>& occupied);

}  // namespace repository
