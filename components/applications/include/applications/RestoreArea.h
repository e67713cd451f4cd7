// What a component's restore may write: the registry keys (full paths beginning with the root-key
// name) and the panel folders or files. Each component builds its area in one place, from the same
// names its restore writes through.
#pragma once

#include <string>
#include <vector>

#include "repository/ComponentArea.h"

namespace repository {

struct RestoreArea {
  std::vector<std::wstring> registryKeys;
  std::vector<std::wstring> folders;
};

// Declares the keys (each with everything below it) and the folders of own in area.
inline void DeclareRestoreArea(ComponentArea& area, const RestoreArea& own) {
  for (const std::wstring& key : own.registryKeys) area.Key(key);
  for (const std::wstring& folder : own.folders) area.Folder(folder);
}

}  // namespace repository
