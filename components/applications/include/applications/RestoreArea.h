// What a component's restore may write: the registry keys (full paths beginning with the root-key
// name) and single values, the panel folders or files, the archive entries it extracts and where
// to, and the files of the system's own layout it places in the system folder. Each component builds
// its area in one place, from the same names its restore writes through.
#pragma once

#include <algorithm>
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
  // Every panel folder or file written, the destinations of the installations and the system
  // files among them.
  std::vector<std::wstring> folders;
  std::vector<ComponentArea::Installation> installations;
  std::vector<std::wstring> systemFiles;

  void AddInstallation(const std::wstring& entry, const std::wstring& destination, unsigned flags = ComponentArea::kAdds) {
    installations.push_back({entry, destination, flags});
    folders.push_back(destination);
  }
  void AddSystemFile(const std::wstring& path) {
    systemFiles.push_back(path);
    folders.push_back(path);
  }
};

// Declares the keys (each with everything below it), the values, the boot entries, the folders, the
// installations and the system files of own in area.
inline void DeclareRestoreArea(ComponentArea& area, const RestoreArea& own) {
  for (const std::wstring& key : own.registryKeys) area.Key(key);
  for (const auto& [key, name] : own.registryValues) area.Value(key, name);
  for (const auto& [number, programs] : own.bootEntries) area.BootEntry(number, programs);
  for (const std::wstring& file : own.systemFiles) area.SystemFile(file);
  // The folders the installations and system files added are declared through those (an
  // installation that only adds files does not replace its destination); the rest as folders.
  std::vector<std::wstring> declared;
  for (const ComponentArea::Installation& installation : own.installations)
    declared.push_back(installation.destination);
  declared.insert(declared.end(), own.systemFiles.begin(), own.systemFiles.end());
  for (const std::wstring& folder : own.folders) {
    auto it = std::find(declared.begin(), declared.end(), folder);
    if (it != declared.end()) {
      declared.erase(it);
      continue;
    }
    area.Folder(folder);
  }
  for (const ComponentArea::Installation& installation : own.installations)
    area.Install(installation.entry, installation.destination, installation.flags);
}

}  // namespace repository
