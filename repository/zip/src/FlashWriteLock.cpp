/*
 * Keeps the NAND flash volume write-unlocked while files on it are written. Unlock sends the
 * unlock request once, and only for paths that begin with "\NANDFlash" (case ignored). Relock,
 * called directly or from the destructor, locks the volume again only if this object unlocked it.
 * Each request opens the volume device, sends one control code and throws
 * FlashNotWritableException when either step fails.
 */
#include "zip/FlashWriteLock.h"

#include "OrvaUtils/StringUtils.h"
#include "ce/device.h"
#include "ce/file.h"

namespace zip {

namespace {

void SendFlashRequest(ce::DWORD code) {
  ce::HANDLE device = ce::CreateFileW(L"\\NANDFlash\\Vol:", ce::GENERIC_READ | ce::GENERIC_WRITE, 0, nullptr,
                                      ce::OPEN_EXISTING, 0, nullptr);
  if (device == ce::INVALID_HANDLE_VALUE) throw FlashNotWritableException();
  ce::DWORD returned = 0;
  bool ok = ce::DeviceIoControl(device, code, nullptr, 0, nullptr, 0, &returned, nullptr) != ce::FALSE;
  // The device is closed before the result is checked, so a failed request leaves no handle open.
  ce::CloseHandle(device);
  if (!ok) throw FlashNotWritableException();
}

}  // namespace

FlashWriteLock::~FlashWriteLock() {
  try {
    Relock();
  } catch (const OrvaUtils::Exception&) {
    // The destructor may run while another exception leaves the scope; that one must win.
  }
}

void FlashWriteLock::UnlockDevice() { SendFlashRequest(ce::IOCTL_FLASH_WRITE_UNLOCK); }

void FlashWriteLock::LockDevice() { SendFlashRequest(ce::IOCTL_FLASH_WRITE_LOCK); }

bool FlashWriteLock::IsOnFlash(const std::wstring& path) {
  return path.size() >= 10 && OrvaUtils::EqualsNoCase(std::wstring_view(path).substr(0, 10), L"\\NANDFlash");
}

void FlashWriteLock::Unlock(const std::wstring& path) {
  if (unlocked_ || !IsOnFlash(path)) return;
  UnlockDevice();
  unlocked_ = true;
}

void FlashWriteLock::Relock() {
  if (!unlocked_) return;
  LockDevice();
  unlocked_ = false;
}

}  // namespace zip
