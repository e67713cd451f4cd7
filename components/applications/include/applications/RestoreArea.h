// What a component's restore may write: the registry keys (full paths beginning with the root-key
// name) and single values, the folders it claims as its own, the archive entries it extracts and
// where to, and the files of the system's own layout it places in the system folder. Each component
// builds its area in one place, from the same names its restore writes through.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "repository/ComponentArea.h"

namespace repository {

struct RestoreArea {
  std::vector<std::wstring> registryKeys;
  // Key path and value name (patterns as ComponentArea::Value takes them).
  std::vector<std::pair<std::wstring, std::wstring>> registryValues;
  // Boot entries by number, with the programs their Launch value may name.
  std::vector<std::pair<int, std::vector<std::wstring>>> bootEntries;
  // The folders (or files) the component takes as its own: it may replace or empty them, and
  // another component's programs never lie there.
  std::vector<std::wstring> claimedFolders;
  // What the restore extracts and where to: an installation that clears its destination claims it,
  // one that adds files has each of them judged where it lands.
  std::vector<ComponentArea::Installation> installations;
  // Files of the system's own layout in the system folder, by their fixed names.
  std::vector<std::wstring> systemFiles;

  void AddInstallation(const std::wstring& entry, const std::wstring& destination, unsigned flags = ComponentArea::kAdds) {
    installations.push_back({entry, destination, flags});
  }
  void AddSystemFile(const std::wstring& path) { systemFiles.push_back(path); }
  // Every panel folder or file the restore may write.
  std::vector<std::wstring> Places() const {
    std::vector<std::wstring> places = claimedFolders;
    for (const ComponentArea::Installation& installation : installations) places.push_back(installation.destination);
    places.insert(places.end(), systemFiles.begin(), systemFiles.end());
    return places;
  }
};

// Declares the keys (each with everything below it), the values, the boot entries, the claimed
// folders, the installations and the system files of own in area.
inline void DeclareRestoreArea(ComponentArea& area, const RestoreArea& own) {
  for (const std::wstring& key : own.registryKeys) area.Key(key);
  for (const auto& [key, name] : own.registryValues) area.Value(key, name);
  for (const auto& [number, programs] : own.bootEntries) area.BootEntry(number, programs);
  for (const std::wstring& file : own.systemFiles) area.SystemFile(file);
  for (const std::wstring& folder : own.claimedFolders) area.ClaimFolder(folder);
  for (const ComponentArea::Installation& installation : own.installations)
    area.Install(installation.entry, installation.destination, installation.flags);
}

}  // namespace repository
