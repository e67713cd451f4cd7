// The tag database's state: one section shared by every process of the panel (the image and the
// open count), and what each process keeps for itself (its mutex handle, its own device, its own
// opens). Every export works under the named mutex, which serialises them across processes.
#pragma once

#include <cstdint>
#include <span>

#include "EepromDevice.h"
#include "tagvault/TagRecord.h"

namespace tagvault {

struct SharedData {
  // Processes holding their own "EEI1:" device. A device belongs to the process that activated
  // it, so each process with the database open has one.
  std::uint32_t devices;
  std::uint32_t references;  // TAG_Open calls not yet closed, in every process
  std::uint32_t size;        // EEPROM bytes, as the driver reported them at the first open
  std::uint8_t image[kMaxImageSize];
};
static_assert(sizeof(SharedData) == 4108);

struct ProcessVault {
  SharedData* shared = nullptr;
  EepromDevice device;
  std::uint32_t opens = 0;  // this process's share of shared->references

  std::span<std::uint8_t> Image() const { return {shared->image, shared->size}; }
};

// Holds the named mutex for the life of an export call.
class VaultLock {
 public:
  VaultLock();
  ~VaultLock();
  VaultLock(const VaultLock&) = delete;
  VaultLock& operator=(const VaultLock&) = delete;

  // False when the panel, the section or the mutex could not be reached; nothing is held then.
  explicit operator bool() const { return held_; }
  ProcessVault& vault() const;

 private:
  bool held_ = false;
};

}  // namespace tagvault
