// The mount generation of a volume, shared by every process of the panel.
//
// Detaching a medium, or dismounting, deleting or formatting a partition, ends the volume's current
// mount: handles opened on it before (in any process of the panel) then fail every call with
// ERROR_DEVICE_NOT_AVAILABLE, as on a device where the medium went away under an open file. The
// check is one read of a word in a mapping of dev/mounts, so it costs nothing on each file call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ce::host {
class Mapping;
}

namespace ce::detail {

class VolumeMount {
 public:
  // Unwatched: always current (the object store, or a panel whose table cannot be had).
  VolumeMount() = default;
  // The mount of volume (its configured name) that is current now.
  static VolumeMount Of(const std::string& panelRoot, std::wstring_view volume);
  // Ends the current mount of volume: every handle opened on it before answers an error from now on.
  static void End(const std::string& panelRoot, std::wstring_view volume);

  bool Current() const;

 private:
  std::shared_ptr<host::Mapping> table_;
  std::uint64_t* generation_ = nullptr;
  std::uint64_t seen_ = 0;
};

}  // namespace ce::detail
