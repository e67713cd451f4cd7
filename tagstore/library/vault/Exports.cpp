// The exported functions. Each checks its arguments, takes the named mutex, works on the shared
// image and writes the changed bytes back to the EEPROM in the order the image operation gives.
#include <algorithm>
#include <cstring>

#include "Vault.h"
#include "tagvault/TagImage.h"
#include "tagvault/Tagvault.h"

namespace tagvault {
namespace {

constexpr std::int32_t kLastReadableId = kReadableTagLimit - 1;

// Reads the whole EEPROM into the image once the first process opens the database.
std::int32_t LoadImage(ProcessVault& vault) {
  SharedData& shared = *vault.shared;
  std::uint16_t size = 0;
  if (GetEepromSize(vault.device, size) != kTagOk || size == 0) return kTagDeviceFailed;
  if (size > kMaxImageSize) return kTagTooLarge;
  shared.size = size;
  if (ReadEeprom(vault.device, 0, shared.image, size) != kTagOk) return kTagDeviceFailed;
  return kTagOk;
}

// Gives up this process's device once it has no open left, and the driver key once no process has.
bool DropDevice(ProcessVault& vault) {
  bool closed = true;
  if (vault.opens == 0 && vault.device.IsOpen()) {
    closed = CloseEeprom(vault.device);
    if (vault.shared->devices > 0) --vault.shared->devices;
  }
  if (vault.shared->references == 0) RemoveDriverKey();
  return closed;
}

// Writes the changed ranges in their order. When one fails, the image is read back from the
// EEPROM, so that it shows again what the EEPROM holds.
std::int32_t WriteBack(ProcessVault& vault, const TagWriteBack& writes) {
  for (const ByteRange& range : writes.View()) {
    if (WriteEeprom(vault.device, range.offset, vault.shared->image + range.offset, range.length) == kTagOk) continue;
    ReadEeprom(vault.device, 0, vault.shared->image, static_cast<int>(vault.shared->size));
    return kTagWriteBackFailed;
  }
  return kTagOk;
}

int Fail(std::int32_t* error, std::int32_t code) {
  *error = code;
  return 0;
}

}  // namespace
}  // namespace tagvault

using namespace tagvault;

#define TAGVAULT_EXPORT extern "C" __attribute__((visibility("default")))

TAGVAULT_EXPORT int TAG_Open(std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  VaultLock lock;
  if (!lock) return Fail(error, kTagNotOpen);
  ProcessVault& vault = lock.vault();
  if (!vault.device.IsOpen()) {
    if (!OpenEeprom(vault.device)) return Fail(error, kTagNotOpen);
    ++vault.shared->devices;
  }
  ++vault.opens;
  if (++vault.shared->references == 1) {
    if (std::int32_t failure = LoadImage(vault)) {
      --vault.opens;
      --vault.shared->references;
      DropDevice(vault);
      return Fail(error, failure);
    }
  }
  return 1;
}

TAGVAULT_EXPORT int TAG_Close(std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  VaultLock lock;
  if (!lock) return Fail(error, kTagCloseWithoutOpen);
  ProcessVault& vault = lock.vault();
  // Only this process's own opens are closed here; those of the others are theirs.
  if (vault.opens == 0) return Fail(error, kTagCloseWithoutOpen);
  --vault.opens;
  if (vault.shared->references > 0) --vault.shared->references;
  if (!DropDevice(vault)) return Fail(error, kTagCloseFailed);
  return 1;
}

TAGVAULT_EXPORT int TAG_Format(std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  VaultLock lock;
  if (!lock || !lock.vault().device.IsOpen()) return Fail(error, kTagBadId);
  ProcessVault& vault = lock.vault();
  TagWriteBack writes;
  if (std::int32_t refused = FormatTagImage(vault.Image(), writes)) return Fail(error, refused);
  if (std::int32_t failed = WriteBack(vault, writes)) return Fail(error, failed);
  return 1;
}

TAGVAULT_EXPORT std::uint16_t TAG_GetDBsize(std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  VaultLock lock;
  if (!lock) return static_cast<std::uint16_t>(Fail(error, kTagNotOpen));
  std::uint16_t size = 0;
  *error = GetEepromSize(lock.vault().device, size);
  return size;
}

TAGVAULT_EXPORT std::int32_t TAG_Get_Valid_Ids_Nr(std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  VaultLock lock;
  if (!lock) return 0;
  ProcessVault& vault = lock.vault();
  std::uint16_t size = 0;
  GetEepromSize(vault.device, size);  // without a device the database counts no records
  const auto image = vault.Image().first(std::min<std::size_t>(size, vault.shared->size));
  return CountTagRecords(image, *error);
}

TAGVAULT_EXPORT int TAG_Get_Data(std::int32_t id, std::uint32_t* length, std::uint8_t* buffer, std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  if (id > kLastReadableId) return Fail(error, kTagBadId);
  if (!length) return Fail(error, kTagBadLength);
  VaultLock lock;
  if (!lock) return Fail(error, kTagNotOpen);
  std::span<const std::uint8_t> data;
  if (std::int32_t missing = FindTagData(lock.vault().Image(), id, data)) return Fail(error, missing);
  if (data.empty()) {
    *length = 0;
    return 1;
  }
  if (!buffer || *length < data.size()) {
    *length = 0;
    return Fail(error, kTagBadLength);
  }
  std::memcpy(buffer, data.data(), data.size());
  *length = static_cast<std::uint32_t>(data.size());
  return 1;
}

TAGVAULT_EXPORT int TAG_Set_Data(std::int32_t id, std::uint32_t length, const std::uint8_t* data,
                                 std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  if (id > kLastReadableId) return Fail(error, kTagBadId);
  if (length > static_cast<std::uint32_t>(kMaxSetLength)) return Fail(error, kTagBadLength);
  if (!data) return Fail(error, kTagNoData);
  if (id < kFirstUserTagId) return Fail(error, kTagReservedId);
  VaultLock lock;
  if (!lock || !lock.vault().device.IsOpen()) return Fail(error, kTagNotOpen);
  ProcessVault& vault = lock.vault();
  TagWriteBack writes;
  // Where the record goes is settled before the image changes; refused, nothing changed.
  if (std::int32_t refused = SetTagRecord(vault.Image(), id, {data, length}, writes)) return Fail(error, refused);
  if (std::int32_t failed = WriteBack(vault, writes)) return Fail(error, failed);
  return 1;
}

TAGVAULT_EXPORT int TAG_Delete(std::int32_t id, std::int32_t* error) {
  if (!error) return 0;
  *error = kTagOk;
  if (id == kEndTagId || id > kLastReadableId) return Fail(error, kTagBadId);
  if (id < kFirstUserTagId) return Fail(error, kTagReservedId);
  VaultLock lock;
  if (!lock || !lock.vault().device.IsOpen()) return Fail(error, kTagNotOpen);
  ProcessVault& vault = lock.vault();
  TagWriteBack writes;
  if (std::int32_t missing = DeleteTagRecord(vault.Image(), id, writes)) return Fail(error, missing);
  if (std::int32_t failed = WriteBack(vault, writes)) return Fail(error, failed);
  return 1;
}
