// A component's stored registry content judged as the registry and the boot will take it, before
// the first component of a restore is restored:
// - every key name, value name and text must be one the registry holds as it stands: no NUL or other
//   control character in a name, no empty or over-long name, no NUL in a text (the readers of a text
//   end it there, so the whole text would be judged as another);
// - "LaunchNN"/"DependNN" of HKLM "init": an entry of a number another component owns (the
//   manager's above all) is kept aside, not written, unless the component carries others' entries
//   and the Launch value names that owner's program where the owner has it; a number the component
//   declares as its own names one of its programs; an autorun entry naming a program where no
//   component has it is kept aside;
// - the folders the web server serves: never one of the places no restore may touch (the manager's
//   folders, the system folder, the registry store, the folder the boot copies into the system
//   folder), nor a folder holding one.
#pragma once

#include <string>
#include <vector>

#include "repository/PanelPlaces.h"

namespace OrvaUtils::Registry {
class RegistryTree;
}

namespace repository {

class ComponentArea;

// A stored value the restore does not write, and why.
struct KeptAsideValue {
  std::wstring key;   // full path, the root's name first
  std::wstring name;  // the value's name
  std::wstring why;
};

// RepositoryMangerException naming the component and the first key, value or text of the tree that
// the registry cannot hold as it stands.
void CheckStoredNames(const std::wstring& component, const OrvaUtils::Registry::RegistryTree& tree);

// Why the web server may not serve the folder (a value's text as the server reads it: "/" or "\\"
// between names, from the panel's root); empty when it may.
std::wstring ServedFolderProblem(std::wstring folder);

// RepositoryMangerException naming the component, the value and why, for the first stored value of
// the tree that breaks a rule above; else the values kept aside.
std::vector<KeptAsideValue> CheckStoredValues(const std::wstring& component, const ComponentArea& area,
                                              const OrvaUtils::Registry::RegistryTree& tree, const PanelPlaces& panel);

}  // namespace repository
