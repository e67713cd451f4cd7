// Space used on each volume, so that a full volume fails writes with 112.
//
// A volume's usage is measured once per process (the sizes of its files) and then kept up to date
// by this process's own writes, truncations, copies, moves and deletes. Other processes' writes are
// seen at the next measurement only; the capacity check is a limit, not an exact ledger.
#pragma once

#include <cstdint>
#include <string>

#include "ce/types.h"
#include "path.h"

namespace ce::detail {

struct VolumeRef {
  std::string key;            // the volume's host folder
  std::uint64_t capacity = 0;
  bool objectStore = false;   // fs/ itself: the volume folders inside it do not count

  static VolumeRef Of(const ResolvedPath& p) { return {p.volumeHost, p.capacity, p.volume.empty()}; }
  bool operator==(const VolumeRef& o) const { return key == o.key; }
};

std::uint64_t UsedBytes(const VolumeRef& volume);
// Takes `bytes` of the volume's free space; ERROR_DISK_FULL when they are not there.
DWORD ReserveSpace(const VolumeRef& volume, std::uint64_t bytes);
// Gives back or adds bytes after the fact (a shorter write than reserved, a delete, a truncation).
void AdjustUsage(const VolumeRef& volume, std::int64_t delta);
// Bytes of the files in a host tree (a folder being moved to another volume).
std::uint64_t TreeBytes(const std::string& host);
// Forgets all measurements (tests that swap panels).
void ForgetUsage();

}  // namespace ce::detail
