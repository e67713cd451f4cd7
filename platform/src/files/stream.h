// Objects behind file handles, and the hooks the device layer plugs into the file API.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ce/types.h"
#include "../internal.h"

namespace ce::detail {

// Anything ReadFile, WriteFile, SetFilePointer and DeviceIoControl work on: panel files and
// devices. Each call answers 0 or the CE error to fail with.
class StreamObject : public KernelObject {
 public:
  const char* Kind() const override { return "stream"; }
  virtual DWORD Read(void* buffer, DWORD size, DWORD* done) {
    *done = 0;
    (void)buffer;
    (void)size;
    return ERROR_INVALID_FUNCTION;
  }
  virtual DWORD Write(const void* buffer, DWORD size, DWORD* done) {
    *done = 0;
    (void)buffer;
    (void)size;
    return ERROR_INVALID_FUNCTION;
  }
  // method is FILE_BEGIN, FILE_CURRENT or FILE_END; position gets the new offset.
  virtual DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) {
    (void)distance;
    (void)method;
    *position = 0;
    return ERROR_INVALID_FUNCTION;
  }
  virtual DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    (void)code;
    (void)in;
    (void)inSize;
    (void)out;
    (void)outSize;
    if (returned) *returned = 0;
    return ERROR_INVALID_FUNCTION;
  }
  virtual DWORD Size(ULONGLONG* size) {
    *size = 0;
    return ERROR_INVALID_FUNCTION;
  }
  virtual DWORD SetEnd() { return ERROR_INVALID_FUNCTION; }
  virtual DWORD Flush() { return ERROR_SUCCESS; }
};

// ---- Devices -------------------------------------------------------------------------------
// Device names: a name without folders that ends in a colon ("BKL1:", "DSK2:") and "\<volume>\Vol:".
bool IsDeviceName(std::wstring_view name);

// Opens a device for CreateFileW; nullptr with *error set when it cannot.
using DeviceOpener = std::function<std::shared_ptr<StreamObject>(
    const std::wstring& name, DWORD access, DWORD shareMode, DWORD creationDisposition, DWORD flags, DWORD* error)>;
// Without an opener, device names fail with 2. Returns the previous opener.
DeviceOpener SetDeviceOpener(DeviceOpener opener);
std::shared_ptr<StreamObject> OpenDevice(const std::wstring& name, DWORD access, DWORD shareMode,
                                         DWORD creationDisposition, DWORD flags, DWORD* error);

// ---- Write guard ---------------------------------------------------------------------------
// Asked before every change to the file system (create, write, delete, move, attribute change,
// folder create and remove) with the normalised CE path; a non-zero answer is the error to fail
// with (a locked flash answers 19 for "\NANDFlash\..."). Returns the previous guard.
using WriteGuard = std::function<DWORD(const std::wstring& normalisedCePath)>;
WriteGuard SetWriteGuard(WriteGuard guard);
DWORD CheckWriteGuard(const std::wstring& normalisedCePath);

}  // namespace ce::detail
