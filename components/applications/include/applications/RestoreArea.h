// What a component's restore may write: the registry keys (full paths beginning with the root-key
// name) and the panel folders or files. Each component builds its area in one place, from the same
// names its restore writes through.
#pragma once

#include <string>
#include <vector>

namespace repository {

struct RestoreArea {
  std::vector<std::wstring> registryKeys;
  std::vector<std::wstring> folders;
};

}  // namespace repository
