// Open files across all panel processes.
//
// Every open file description of a panel file holds OFD read locks on a few bytes far beyond any
// real data: one that says "open", one per access it has and one per sharing it refuses. The locks
// follow the inode across renames, are shared by no other description and vanish with the process,
// so any process can ask "is this file open anywhere?" by probing with a fresh description.
#pragma once

#include <memory>
#include <string>

#include "ce/types.h"

namespace ce::detail {

// 32 when an open handle of any panel process refuses this access, or this sharing refuses one.
DWORD CheckShareMode(int fd, DWORD access, DWORD shareMode);
// Marks the description open with its access and sharing (after CheckShareMode passed).
void TakeShareLocks(int fd, DWORD access, DWORD shareMode);
// True when any other description of the file is open (the file may not be deleted or overwritten).
bool FileIsOpen(int fd);
// The same for a host path (a file that cannot be opened counts as not open).
bool FileIsOpen(const std::string& host);

// Keeps a panel file in use (a running program's image, a loaded library) for the owner's life:
// deleting or overwriting it fails with 32 and nobody can open it for writing; moving it works.
class InUseHold {
 public:
  explicit InUseHold(int fd) : fd_(fd) {}
  ~InUseHold();
  InUseHold(const InUseHold&) = delete;
  InUseHold& operator=(const InUseHold&) = delete;

 private:
  int fd_;
};

// nullptr (and the error through SetLastError) when the file cannot be opened.
std::unique_ptr<InUseHold> HoldInUse(const std::wstring& cePath);

}  // namespace ce::detail
