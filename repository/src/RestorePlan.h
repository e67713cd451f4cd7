// What a restore will write, put together before its first component is restored: each component's
// registry content against its area and the panel's places, every entry its installations extract
// and the path each one becomes, and the bytes every destination volume gains and gives up. A plan
// that finds anything wrong throws, naming the entry, key or volume; nothing on the panel has changed
// by then. What belongs to another component (its boot entries, its programs) is kept aside: the
// plan names it for the restore, which leaves it out and logs it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentArea.h"
#include "repository/PanelPlaces.h"
#include "repository/StoredValues.h"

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

  // What the restore of one component leaves out.
  struct KeptAside {
    std::vector<KeptAsideValue> values;
    struct Entry {
      std::wstring entry;   // the archive entry not extracted
      std::wstring target;  // where it would have gone
      std::wstring owner;   // whose program lies there
    };
    std::vector<Entry> entries;
  };

  RestorePlan(zip::ZipReader& reader, PanelPlaces panel) : reader_(reader), panel_(std::move(panel)) {}

  // The panel's places the plan judges by; the components of the restore add the folders they
  // claim for their programs before they are checked.
  PanelPlaces& Panel() { return panel_; }

  // One component to be restored, with its declared area and its stored registry content (none
  // when it stored nothing).
  void AddComponent(const std::wstring& name, const ComponentArea& area, const OrvaUtils::Registry::RegistryTree* tree);
  // What the component's restore keeps aside (nothing for a component the plan has not seen).
  const KeptAside& KeptAsideOf(const std::wstring& name) const;

  const Volumes& DestinationVolumes() const { return volumes_; }
  // Free bytes a volume must have: what is added beyond what goes, and room for one replaced file
  // beside its replacement.
  static std::uint64_t Need(const Volume& volume);
  // Each destination volume is there, writable, and has the free bytes it needs.
  void CheckVolumes() const;

 private:
  void AddInstallation(const std::wstring& component, const ComponentArea& area,
                       const ComponentArea::Installation& installation, KeptAside& kept);
  std::uint64_t ClearedBytes(const std::wstring& folder, const ComponentArea& area) const;

  zip::ZipReader& reader_;
  PanelPlaces panel_;
  Volumes volumes_;
  std::map<std::wstring, KeptAside> keptAside_;
};

}  // namespace repository::detail
