// The iterator type IFileSystem::CreateDirectoryIterator hands out.
#pragma once

#include "OrvaUtils/DirectoryEntry.h"
#include "OrvaUtils/Iterator.h"

namespace OrvaUtils::IO {

class DirectoryIterator : public Iterator<DirectoryEntry> {
 public:
  ~DirectoryIterator() override = default;
};

}  // namespace OrvaUtils::IO
