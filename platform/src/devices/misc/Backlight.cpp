// "BKL1:", the back-light: four 32-bit words kept in dev/backlight.bin.
#include <cstring>

#include "ce/devmgr.h"
#include "devices/DeviceNamespace.h"
#include "devices/misc/DeviceRecords.h"

namespace ce {
namespace {

// Full brightness on AC and on battery, the two other words clear, until something writes.
constexpr BYTE kFactory[BKL_SETTINGS_SIZE] = {255, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0};

void ReadState(const Panel& panel, BYTE* state) {
  auto bytes = detail::DeviceState(panel).Read(host::PanelPaths::kBacklight);
  // A damaged file reads as the factory state; the next write replaces it.
  if (bytes && bytes->size() == BKL_SETTINGS_SIZE)
    std::memcpy(state, bytes->data(), BKL_SETTINGS_SIZE);
  else
    std::memcpy(state, kFactory, BKL_SETTINGS_SIZE);
}

class BackLight : public detail::DeviceInstance {
 public:
  explicit BackLight(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}

  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) override {
    done = 0;
    switch (code) {
      case IOCTL_BKL_GET_SETTINGS:
        if (!out || outSize < BKL_SETTINGS_SIZE) return ERROR_INSUFFICIENT_BUFFER;
        ReadState(*panel_, out);
        done = BKL_SETTINGS_SIZE;
        return 0;
      case IOCTL_BKL_SET_SETTINGS: {
        if (!in || inSize < BKL_SETTINGS_SIZE) return ERROR_INVALID_PARAMETER;
        auto state = detail::DeviceState(*panel_);
        auto lock = state.Lock();
        std::string bytes(reinterpret_cast<const char*>(in), BKL_SETTINGS_SIZE);
        if (!state.Replace(host::PanelPaths::kBacklight, bytes)) return ERROR_WRITE_FAULT;
        return 0;
      }
      default:
        return ERROR_NOT_SUPPORTED;
    }
  }

 private:
  std::shared_ptr<Panel> panel_;
};

const bool kBacklightRegistered = [] {
  detail::RegisterDevice(L"BKL1:", [](const detail::DeviceOpenRequest&, DWORD&) {
    return std::make_shared<BackLight>(Panel::CurrentShared());
  });
  return true;
}();

}  // namespace
}  // namespace ce
