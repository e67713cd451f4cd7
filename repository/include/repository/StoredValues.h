// Registry values a repository stores that no component's area can make safe on its own: boot
// entries and values that name places. The restore manager checks every component's stored
// registry content with them before the first component is restored:
// - "LaunchNN"/"DependNN" of HKLM "init": a component whose area declares boot entries sets only
//   those, each Launch value naming one of its programs; the manager's own entry is set by no
//   repository but the manager's own component (a restore that keeps it aside by itself aside);
// - the folders the web server serves: never one of the places no restore may touch (the manager's
//   folders, the system folder, the registry store, the folder the boot copies into the system
//   folder), nor a folder holding one.
#pragma once

#include <string>

namespace OrvaUtils::Registry {
class RegistryTree;
}

namespace repository {

class ComponentArea;

// The boot entry whose Launch value starts the resident helper, and so resumes a cut restore.
constexpr int kManagerBootEntry = 61;

// Why nothing may point at the panel path: the place it names, or empty when it names none.
// `withContents`: what is below the path is exposed as well (a served folder), so a folder holding
// such a place counts too. A path that is not plain (".", "..", doubled separators) counts.
std::wstring ProtectedPlaceNamed(const std::wstring& path, bool withContents);

// Why the web server may not serve the folder (a value's text as the server reads it: "/" or "\\"
// between names, from the panel's root); empty when it may.
std::wstring ServedFolderProblem(std::wstring folder);

// RepositoryMangerException naming the component, the value and why, for the first stored value
// of the tree that breaks a rule above.
void CheckStoredValues(const std::wstring& component, const ComponentArea& area,
                       const OrvaUtils::Registry::RegistryTree& tree);

}  // namespace repository
