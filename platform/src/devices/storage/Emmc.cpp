// "SHC1:", the eMMC host controller, and its write counter: dev/emmc.counter, 4 bytes little-endian.
#include <cstring>

#include "ce/storage.h"
#include "devices/DeviceNamespace.h"
#include "panel/storage.h"

namespace ce {
namespace {

// Reads the counter as four little-endian bytes, byte 0 lowest: the bytes 01 02 00 00 give 0x0201,
// that is 513. A missing file, or one shorter than 4 bytes, counts as 0; bytes past the fourth are
// ignored.
DWORD ReadCounter(const Panel& panel) {
  auto bytes = detail::DeviceState(panel).Read(host::PanelPaths::kEmmcCounter);
  if (!bytes || bytes->size() < 4) return 0;
  DWORD value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>((*bytes)[i]);
  return value;
}

// The device behind "SHC1:". It answers only IOCTL_SHC_WRITE_COUNTER, with the current count as 4
// little-endian bytes, and needs an output buffer of at least 4 bytes.
class HostController : public detail::DeviceInstance {
 public:
  explicit HostController(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}
  DWORD IoControl(DWORD code, const BYTE*, DWORD, BYTE* out, DWORD outSize, DWORD& done) override {
    done = 0;
    if (code != IOCTL_SHC_WRITE_COUNTER) return ERROR_NOT_SUPPORTED;
    if (!out || outSize < 4) return ERROR_INVALID_PARAMETER;
    DWORD value = ReadCounter(*panel_);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
    done = 4;
    return 0;
  }

 private:
  std::shared_ptr<Panel> panel_;
};

// Runs during static initialisation, so "SHC1:" can be opened from then on; each open makes a
// controller bound to the panel current at that moment.
const bool kEmmcRegistered = [] {
  detail::RegisterDevice(L"SHC1:", [](const detail::DeviceOpenRequest&, DWORD&) {
    return std::make_shared<HostController>(Panel::CurrentShared());
  });
  return true;
}();

}  // namespace

DWORD EmmcWriteCounter() { return ReadCounter(Panel::Current()); }

// A read, add and replace done under the device-state lock, so that two processes adding at once
// cannot lose each other's writes. The sum wraps: 0xFFFFFFFF plus 2 gives 1. A failure to lock or
// to write throws PanelError and leaves the stored count unchanged.
DWORD AddEmmcWrites(DWORD count) {
  auto& panel = Panel::Current();
  auto state = detail::DeviceState(panel);
  auto lock = state.Lock();
  if (!lock.ok()) throw PanelError("cannot lock the eMMC counter in " + state.Dir());
  DWORD value = ReadCounter(panel) + count;  // the controller's counter wraps at 32 bits
  char bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  if (!state.Replace(host::PanelPaths::kEmmcCounter, std::string_view(bytes, 4)))
    throw PanelError("cannot write the eMMC counter in " + state.Dir());
  return value;
}

}  // namespace ce
