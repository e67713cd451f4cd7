// The places of a component's area judged against the panel's (PanelPlaces.h), before the first
// component of a restore is restored:
// - never the panel's root, the registry store, the system folder (but for the files a component
//   declares as its own system files, by their fixed names) or the files directly in
//   "\MMCMemory\CopyToWindows", which the boot copies into the system folder (but for the names a
//   component is allowed there: custom fonts, the manager's applets); its sub-folders are the
//   technician's;
// - never the manager's folders, which only the manager's own component writes;
// - a folder the component claims (its own, which it may replace or empty) never holds or lies in
//   a folder another component's programs occupy, and is never a whole volume (only the clone's
//   file system brings the volumes whole);
// - what an installation adds is judged entry by entry (RestorePlan): into a runtime's folder or at
//   a volume's root it restores, but another component's programs there are kept aside.
#pragma once

#include <string>

#include "repository/PanelPlaces.h"

namespace repository {

class ComponentArea;

// Why the component may not write to the place, one of the folders or files its area declares;
// empty when it may.
std::wstring ProtectedPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& place,
                                   const PanelPlaces& panel);

// Why the component may not write the file or folder at the path because of the system's own places
// ("\Windows", "\RegPart", the files the boot copies into "\Windows"); empty when it may.
std::wstring SystemPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& path);

// Why the component may not write the file or folder an installation extracts to: the system's
// places, the manager's folders; empty when it may.
std::wstring EntryPlaceProblem(const std::wstring& component, const ComponentArea& area, const std::wstring& path,
                               const PanelPlaces& panel);

// The component whose program the path is, when an installation of this component that adds files
// would replace it (kept aside, not written); empty when it is no other component's program.
std::wstring ProgramOwnerKeptAside(const std::wstring& component, const ComponentArea& area, const std::wstring& path,
                                   const PanelPlaces& panel);

// RepositoryMangerException naming the component, the place and why, for the first place of the area
// the component may not write to.
void CheckProtectedPlaces(const std::wstring& component, const ComponentArea& area, const PanelPlaces& panel);

}  // namespace repository
