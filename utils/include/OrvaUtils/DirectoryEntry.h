// One entry of a directory as the directory iterators hand it out.
#pragma once

#include <string>

namespace OrvaUtils::IO {

struct DirectoryEntry {
  std::wstring name;    // without its directory
  bool isFile = false;  // false for a directory
};

}  // namespace OrvaUtils::IO
