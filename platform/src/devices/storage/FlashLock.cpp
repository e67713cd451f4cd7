/*
 * Write protection of the "\NANDFlash" volume, kept as a marker file whose presence means the
 * flash is unlocked. The "\NANDFlash\Vol:" device creates the marker on IOCTL_FLASH_WRITE_UNLOCK
 * and removes it on IOCTL_FLASH_WRITE_LOCK. A write guard installed at static initialisation asks
 * NandFlashWriteError before any file-system change, and passes the path on to whichever guard was
 * installed before it.
 */
#include "devices/storage/FlashLock.h"

#include "ce/device.h"
#include "devices/DeviceNamespace.h"
#include "files/stream.h"
#include "host/fs.h"

namespace ce::detail {
namespace {

std::string Marker(const Panel& panel) { return PathsOf(panel).FlashUnlocked(); }

class FlashVolume : public DeviceInstance {
 public:
  explicit FlashVolume(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}
  DWORD IoControl(DWORD code, const BYTE*, DWORD, BYTE*, DWORD, DWORD& done) override {
    done = 0;
    switch (code) {
      case IOCTL_FLASH_WRITE_UNLOCK:
        // An empty marker, written atomically, so other processes never see a half-made file.
        return host::WriteFileAtomic(Marker(*panel_), "", false) ? 0 : ERROR_GEN_FAILURE;
      case IOCTL_FLASH_WRITE_LOCK:
        return host::Remove(Marker(*panel_)) ? 0 : ERROR_GEN_FAILURE;
      default:
        return ERROR_NOT_SUPPORTED;
    }
  }

 private:
  std::shared_ptr<Panel> panel_;
};

const bool kFlashLockRegistered = [] {
  RegisterDevice(L"\\NANDFlash\\Vol:", [](const DeviceOpenRequest&, DWORD&) {
    return std::make_shared<FlashVolume>(Panel::CurrentShared());
  });
  return true;
}();

// Every change to the file system passes here first.
WriteGuard& PreviousGuard() {
  static WriteGuard previous;
  return previous;
}
// SetWriteGuard returns the guard it replaces, and that guard is kept and called whenever the
// flash does not refuse the write, so guards stack. A PanelError while checking the current panel
// lets the write through to the previous guard, rather than failing it.
const bool kGuarded = [] {
  PreviousGuard() = SetWriteGuard([](const std::wstring& cePath) -> DWORD {
    if (Panel::HasCurrent()) {
      try {
        if (DWORD error = NandFlashWriteError(Panel::Current(), cePath)) return error;
      } catch (const PanelError&) {
      }
    }
    auto& previous = PreviousGuard();
    return previous ? previous(cePath) : 0;
  });
  return true;
}();

}  // namespace

bool NandFlashUnlocked(const Panel& panel) { return host::Exists(Marker(panel)); }

// Strips leading separators of either kind, then compares only the first path component, ignoring
// case. "/nandflash\a.txt" gives "nandflash" and is checked against the marker; "\NANDFlashX\a"
// and the root itself give other names and pass with 0.
DWORD NandFlashWriteError(const Panel& panel, std::wstring_view cePath) {
  std::wstring_view rest = cePath;
  while (!rest.empty() && (rest.front() == L'\\' || rest.front() == L'/')) rest.remove_prefix(1);
  std::wstring_view top = rest.substr(0, rest.find_first_of(L"\\/"));
  if (!EqualsNoCase(top, L"NANDFlash")) return 0;
  return NandFlashUnlocked(panel) ? 0 : ERROR_WRITE_PROTECT;
}

}  // namespace ce::detail
