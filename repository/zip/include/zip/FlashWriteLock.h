// Opens the internal flash volume ("\NANDFlash") for writing around a sequence of writes and locks
// it again afterwards. Stands in for the utility library's flash lock until that one is available.
#pragma once

#include <string>

#include "zip/ZipException.h"

namespace zip {

// The flash volume refused a lock or unlock request.
class FlashNotWritableException : public Exception {
 public:
  FlashNotWritableException() : Exception(L"Generic Exception") {}
};

class FlashWriteLock {
 public:
  FlashWriteLock() = default;
  // Relocks when this object unlocked; a failing relock is dropped here.
  ~FlashWriteLock();
  FlashWriteLock(const FlashWriteLock&) = delete;
  FlashWriteLock& operator=(const FlashWriteLock&) = delete;

  // Sends the unlock (lock) request to "\NANDFlash\Vol:"; FlashNotWritableException on failure.
  static void UnlockDevice();
  static void LockDevice();
  // The first ten characters equal "\NANDFlash", case ignored.
  static bool IsOnFlash(const std::wstring& path);

  // Unlocks once, the first time a path on the flash is written.
  void Unlock(const std::wstring& path);
  void Relock();
  bool IsUnlocked() const { return unlocked_; }

 private:
  bool unlocked_ = false;
};

}  // namespace zip
