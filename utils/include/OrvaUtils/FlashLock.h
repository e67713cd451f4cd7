// The write lock of the panel's internal flash volume ("\NANDFlash"), which stays write-protected
// outside a sequence of writes.
//
// Every unlock is a hold that the process counts: UnlockDevice and an object's first Unlock of a
// path on the flash take one, LockDevice and Relock give one back, and only the last hold given back
// sends the lock request. So one writer relocking cannot pull the flash from under another writer of
// the same process that still holds it unlocked. LockDevice with no hold outstanding still locks.
#pragma once

#include <string>

#include "OrvaUtils/Exception.h"

namespace OrvaUtils {

// Always with the default text.
class FlashNotWritableException : public Exception {
 public:
  FlashNotWritableException() = default;
};

class FlashLock {
 public:
  FlashLock() = default;
  // Relocks; a failed relock is logged, never thrown.
  ~FlashLock();
  FlashLock(const FlashLock&) = delete;
  FlashLock& operator=(const FlashLock&) = delete;

  // Allow writing (a hold); FlashNotWritableException when the device cannot be opened or refuses.
  static void UnlockDevice();
  // Give a hold back; the last one forbids writing again. FlashNotWritableException as above, and
  // the hold is kept.
  static void LockDevice();
  // At least 10 characters, the first 10 equal to "\NANDFlash" without regard to case.
  static bool IsOnFlash(const std::wstring& path);
  // Holds this process has outstanding (tests and diagnostics).
  static int Holders();

  // The first path on the flash unlocks it; later calls find it unlocked. An exception leaves the
  // object locked.
  void Unlock(const std::wstring& path);
  // Unlocks the whole device whatever the path to be written (a hold the object gives back like
  // the one Unlock takes); an exception leaves the object locked.
  void UnlockDeviceHeld();
  // When unlocked: gives the hold back; an exception leaves the object unlocked.
  void Relock();
  bool IsUnlocked() const { return unlocked_; }

 private:
  bool unlocked_ = false;
};

}  // namespace OrvaUtils
