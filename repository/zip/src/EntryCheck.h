// The integrity pass over every entry of an archive: each entry read to its end and checked against
// its size and CRC. Entries are independent, so a panel file is checked on a few threads at once,
// each with its own handle on the archive.
#pragma once

#include <string>
#include <vector>

#include "ArchiveSource.h"
#include "CentralDirectory.h"

namespace zip::detail {

// What was found wrong with an entry, for the log.
struct EntryDamage {
  std::size_t index = 0;  // in entries
  const char* what = "";
};

// True when every entry reads whole and matches. `path` names the archive for the threads' own
// handles; empty (an archive in memory) or threads <= 1: the source alone, on the calling thread.
// When false, damage (when given) names a damaged entry and what is wrong with it.
bool CheckEntries(ArchiveSource& source, const std::wstring& path, const std::vector<StoredEntry>& entries,
                  unsigned threads, EntryDamage* damage = nullptr);

}  // namespace zip::detail
