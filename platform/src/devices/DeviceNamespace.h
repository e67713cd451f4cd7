// The device namespace: device names ("BKL1:", "\NANDFlash\Vol:", the stores "DSKn:") mapped to
// the functions that open them, and the one path every device request takes (injected faults, the
// request log under dev/log).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "files/stream.h"
#include "internal.h"

namespace ce::detail {

// One open instance of a device, owned by the handle that opened it. Each request answers 0 or the
// error code; `done` receives the bytes written to out (or taken from in, for Write).
class DeviceInstance {
 public:
  virtual ~DeviceInstance() = default;
  virtual DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done);
  virtual DWORD Read(BYTE* buffer, DWORD size, DWORD& done);
  virtual DWORD Write(const BYTE* buffer, DWORD size, DWORD& done);
};

struct DeviceOpenRequest {
  std::wstring name;  // as registered ("SHC1:"), not as the caller spelled it
  DWORD access = 0;
  DWORD share = 0;
};

// Answers the open instance, or null with error set.
using DeviceFactory = std::function<std::shared_ptr<DeviceInstance>(const DeviceOpenRequest& request, DWORD& error)>;
// For names known only at run time: answers the registered spelling of a name it serves.
using DeviceResolver = std::function<std::optional<std::wstring>(std::wstring_view name)>;

// Registers a device at static initialisation; the name is matched without regard to case.
void RegisterDevice(const std::wstring& name, DeviceFactory factory);
// A family of devices whose names come from the panel (stores): asked after the fixed names.
void RegisterDeviceFamily(DeviceResolver resolver, DeviceFactory factory);

// The registered spelling when name is a device of the panel.
std::optional<std::wstring> FindDevice(std::wstring_view name);

// The handle object of an open device; ReadFile, WriteFile and DeviceIoControl reach it as a
// stream object of the file API.
class DeviceHandle : public StreamObject {
 public:
  DeviceHandle(std::wstring name, std::shared_ptr<DeviceInstance> instance)
      : name_(std::move(name)), instance_(std::move(instance)) {}
  const char* Kind() const override { return "device"; }
  const std::wstring& Name() const { return name_; }
  DeviceInstance& Instance() const { return *instance_; }

  // Each request passes the injected faults (the device name, and for a control request also the
  // device name followed by "0x" and the code in upper-case hex) and is logged.
  DWORD IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override;
  DWORD Read(void* buffer, DWORD size, DWORD* done) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override;

 private:
  std::wstring name_;
  std::shared_ptr<DeviceInstance> instance_;
};

// Opens a device by name: the instance, or null with error set (2 for a name that is no device, or
// the injected fault of its name).
std::shared_ptr<DeviceHandle> OpenPanelDevice(std::wstring_view name, DWORD access, DWORD share, DWORD& error);
// Opens it and hands out a handle; INVALID_HANDLE_VALUE with the last error set on failure.
HANDLE OpenDeviceHandle(std::wstring_view name, DWORD access, DWORD share);

// The request log of a device: dev/log/<name>.log, the name without backslashes at its start,
// other backslashes as "_" and without its trailing colon ("SHC1", "NANDFlash_Vol", "DSK2").
// One line per request:
//   <request> in=<hex> out=<hex> -> <error>
// with <request> "0x" and the control code in 8 upper-case hex digits, or "read" / "write"; the hex
// of a buffer longer than 64 bytes is its first 64 bytes followed by "...(<total> bytes)".
std::string DeviceLogPath(std::wstring_view name);

}  // namespace ce::detail
