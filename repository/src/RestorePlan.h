// What a restore will write, put together before its first component is restored: each component's
// registry content against its area, every entry its installations extract and the path each one
// becomes, and the bytes every destination volume gains and gives up. A plan that finds anything
// wrong throws, naming the entry, key or volume; nothing on the panel has changed by then.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentArea.h"

namespace OrvaUtils::Registry {
class RegistryTree;
}
namespace zip {
class ZipReader;
}

namespace repository::detail {

class RestorePlan {
 public:
  struct Volume {
    std::uint64_t added = 0;            // bytes extracted onto it
    std::uint64_t replaced = 0;         // bytes of files those extractions replace
    std::uint64_t cleared = 0;          // bytes of files a clearing removes first
    std::uint64_t largestReplaced = 0;  // a replaced file and its replacement exist side by side
  };
  using Volumes = std::map<std::wstring, Volume, OrvaUtils::CStringILess>;

  explicit RestorePlan(zip::ZipReader& reader) : reader_(reader) {}

  // One component to be restored, with its declared area and its stored registry content (none
  // when it stored nothing).
  void AddComponent(const std::wstring& name, const ComponentArea& area, const OrvaUtils::Registry::RegistryTree* tree);

  const Volumes& DestinationVolumes() const { return volumes_; }
  // Free bytes a volume must have: what is added beyond what goes, and room for one replaced file
  // beside its replacement.
  static std::uint64_t Need(const Volume& volume);
  // Each destination volume is there, writable, and has the free bytes it needs.
  void CheckVolumes() const;

  // "\MMCMemory" for any path on that volume; "\" for a folder of the root file system that is not
  // there yet (a volume the panel lacks stays itself: it is refused as not available).
  static std::wstring VolumeOf(const std::wstring& path);

 private:
  void AddInstallation(const std::wstring& component, const ComponentArea& area,
                       const ComponentArea::Installation& installation);
  std::uint64_t ClearedBytes(const std::wstring& folder, const ComponentArea& area) const;

  zip::ZipReader& reader_;
  Volumes volumes_;
};

}  // namespace repository::detail
