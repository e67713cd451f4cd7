#include "OrvaUtils/FlashLock.h"

#include <mutex>

#include "OrvaUtils/Logger.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/device.h"
#include "ce/file.h"
#include "ce/handle.h"

namespace OrvaUtils {

namespace {

constexpr std::size_t kFlashPrefixLength = 10;  // "\NANDFlash"

std::mutex& HoldersMutex() {
  static std::mutex mutex;
  return mutex;
}
int holders = 0;  // guarded by HoldersMutex()

void SendRequest(ce::DWORD code) {
  ce::UniqueHandle device(ce::CreateFileW(L"\\NANDFlash\\Vol:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                          ce::OPEN_EXISTING, 0, nullptr));
  if (!device) throw FlashNotWritableException();
  ce::DWORD returned = 0;
  bool done = ce::DeviceIoControl(device.get(), code, nullptr, 0, nullptr, 0, &returned, nullptr) != ce::FALSE;
  device.reset();
  if (!done) throw FlashNotWritableException();
}

// A hold whose relock failed and whose owner is going away: the count must not keep it, or the
// flash would never be locked again by this process.
void DropHold() noexcept {
  std::lock_guard<std::mutex> lock(HoldersMutex());
  if (holders > 0) --holders;
}

void LogRelockFailure() noexcept {
  try {
    Logger& log = Logger::Instance();
    if (log.IsEnabled() && log.level >= 1) log.Write(L"FlashLock;relock failed;the flash stays writable", 1);
  } catch (...) {
  }
}

}  // namespace

void FlashLock::UnlockDevice() {
  std::lock_guard<std::mutex> lock(HoldersMutex());
  // Sent even while held: another process may have locked the flash since.
  SendRequest(ce::IOCTL_FLASH_WRITE_UNLOCK);
  ++holders;
}

void FlashLock::LockDevice() {
  std::lock_guard<std::mutex> lock(HoldersMutex());
  if (holders > 1) {
    --holders;
    return;
  }
  SendRequest(ce::IOCTL_FLASH_WRITE_LOCK);
  holders = 0;
}

bool FlashLock::IsOnFlash(const std::wstring& path) {
  return path.size() >= kFlashPrefixLength &&
         EqualsNoCase(std::wstring_view(path).substr(0, kFlashPrefixLength), L"\\NANDFlash");
}

int FlashLock::Holders() {
  std::lock_guard<std::mutex> lock(HoldersMutex());
  return holders;
}

void FlashLock::Unlock(const std::wstring& path) {
  if (unlocked_ || !IsOnFlash(path)) return;
  UnlockDevice();
  unlocked_ = true;
}

void FlashLock::UnlockDeviceHeld() {
  if (unlocked_) return;
  UnlockDevice();
  unlocked_ = true;
}

void FlashLock::Relock() {
  if (!unlocked_) return;
  LockDevice();
  unlocked_ = false;
}

FlashLock::~FlashLock() {
  if (!unlocked_) return;
  try {
    Relock();
  } catch (...) {
    LogRelockFailure();
    DropHold();
  }
}

}  // namespace OrvaUtils
