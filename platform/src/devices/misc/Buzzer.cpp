// "BZR1:", the buzzer. It keeps no state: each sound is a line of the device's request log.
#include "ce/devmgr.h"
#include "devices/DeviceNamespace.h"

namespace ce {
namespace {

class Buzzer : public detail::DeviceInstance {
 public:
  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE*, DWORD, DWORD& done) override {
    done = 0;
    if (code != IOCTL_BZR_BEEP) return ERROR_NOT_SUPPORTED;
    if (!in || inSize < 8) return ERROR_INVALID_PARAMETER;
    return 0;
  }
};

const bool kBuzzerRegistered = [] {
  detail::RegisterDevice(L"BZR1:",
                         [](const detail::DeviceOpenRequest&, DWORD&) { return std::make_shared<Buzzer>(); });
  return true;
}();

}  // namespace
}  // namespace ce
