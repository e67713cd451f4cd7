/*
 * Keeps the device namespace, where fixed names and families (a resolver that recognises a
 * spelling, plus an opener) are registered, and opens a device by name into a DeviceHandle around
 * the instance its opener builds. CreateFileW reaches OpenPanelDevice through the opener hooked
 * below, and DeviceIoControl forwards to DeviceHandle::IoControl. Each read, write and control
 * through a handle first consults injected faults keyed by the device's registered name, clamps
 * the byte count the instance reports, and appends one log line for the current panel.
 */
#include "devices/DeviceNamespace.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "ce/device.h"
#include "host/fs.h"

namespace ce::detail {
namespace {

struct Family {
  DeviceResolver resolver;
  DeviceFactory opener;
};

struct Namespace {
  std::mutex mutex;
  std::vector<std::pair<std::wstring, DeviceFactory>> fixed;
  std::vector<Family> families;
};

Namespace& Devices() {
  // Built on first use and never destroyed, so registrations from other files' static initialisers
  // find it whatever the initialisation order.
  static auto* devices = new Namespace;  // registered from static initialisers of other files
  return *devices;
}

// Fixed names win over families and are compared without case; registered receives the spelling as
// registered, not as asked. Families are copied under the lock and then tried in registration
// order, the first resolver that answers deciding.
std::optional<DeviceFactory> FindOpener(std::wstring_view name, std::wstring& registered) {
  auto& ns = Devices();
  std::vector<Family> families;
  {
    std::lock_guard lock(ns.mutex);
    for (const auto& [fixedName, opener] : ns.fixed) {
      if (EqualsNoCase(fixedName, name)) {
        registered = fixedName;
        return opener;
      }
    }
    families = ns.families;
  }
  for (const auto& family : families) {  // resolvers read panel.xml: outside the lock
    if (auto spelled = family.resolver(name)) {
      registered = *spelled;
      return family.opener;
    }
  }
  return std::nullopt;
}

// Uppercase hex of at most 64 bytes: 100 bytes give 128 digits then "...(100 bytes)". Null data
// gives an empty string whatever the size.
std::string Hex(const BYTE* data, DWORD size) {
  static const char kDigits[] = "0123456789ABCDEF";
  constexpr DWORD kShown = 64;  // images travel in large blocks; the log keeps their start
  std::string out;
  if (!data) return out;
  DWORD shown = size > kShown ? kShown : size;
  out.reserve(shown * 2 + 24);
  for (DWORD i = 0; i < shown; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
  }
  if (size > kShown) out += "...(" + std::to_string(size) + " bytes)";
  return out;
}

// Logs nothing without a current panel or when DeviceLogPath throws PanelError; error is the code
// the call answers, 0 on success.
void Log(const std::wstring& name, const std::string& request, const BYTE* in, DWORD inSize, const BYTE* out,
         DWORD outSize, DWORD error) {
  if (!Panel::HasCurrent()) return;
  std::string path;
  try {
    path = DeviceLogPath(name);
  } catch (const PanelError&) {
    return;
  }
  std::string line = request + " in=" + Hex(in, inSize) + " out=" + Hex(out, outSize) + " -> " +
                     std::to_string(error) + "\n";
  // One write per line, so that lines of several processes never interleave.
  host::AppendToFile(path, line);
}

// Zero-padded to eight digits: 0x2A gives "0x0000002A".
std::string CodeText(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// Unpadded and joined straight to the name: L"COM1:" and 0x2A give "COM1:0x2A".
std::string FaultTarget(const std::wstring& name, DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(code));
  return ToUtf8(name) + text;
}

}  // namespace

// Defaults for instances that do not handle a kind of request: nothing is transferred.
DWORD DeviceInstance::IoControl(DWORD, const BYTE*, DWORD, BYTE*, DWORD, DWORD& done) {
  done = 0;
  return ERROR_NOT_SUPPORTED;
}

DWORD DeviceInstance::Read(BYTE*, DWORD, DWORD& done) {
  done = 0;
  return ERROR_INVALID_FUNCTION;
}

DWORD DeviceInstance::Write(const BYTE*, DWORD, DWORD& done) {
  done = 0;
  return ERROR_INVALID_FUNCTION;
}

// Duplicates are kept; FindOpener takes the first match.
void RegisterDevice(const std::wstring& name, DeviceFactory opener) {
  auto& ns = Devices();
  std::lock_guard lock(ns.mutex);
  ns.fixed.emplace_back(name, std::move(opener));
}

void RegisterDeviceFamily(DeviceResolver resolver, DeviceFactory opener) {
  auto& ns = Devices();
  std::lock_guard lock(ns.mutex);
  ns.families.push_back({std::move(resolver), std::move(opener)});
}

std::optional<std::wstring> FindDevice(std::wstring_view name) {
  std::wstring registered;
  if (!FindOpener(name, registered)) return std::nullopt;
  return registered;
}

// A fault on the name, then on name plus code, replaces the request so the instance is never
// called. A done beyond outSize is clamped and any error forces it to 0, so caller and log see
// only bytes actually answered.
DWORD DeviceHandle::IoControl(DWORD code, const void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
                              DWORD* returned) {
  auto* in = static_cast<const BYTE*>(inBuffer);
  auto* out = static_cast<BYTE*>(outBuffer);
  DWORD done = 0;
  DWORD error = 0;
  if (auto fault = TakeFault(ToUtf8(name_))) {
    error = *fault;
  } else if (auto codeFault = TakeFault(FaultTarget(name_, code))) {
    error = *codeFault;
  } else {
    error = instance_->IoControl(code, in, inSize, out, outSize, done);
    if (done > outSize) done = outSize;
    // "<device>:<code>:done": the request is carried out, then fails (or the power is cut).
    if (auto after = TakeFault(FaultTarget(name_, code) + ":done"); after && !error) error = *after;
  }
  if (error) done = 0;
  Log(name_, CodeText(code), in, inSize, out, done, error);
  if (returned) *returned = done;
  return error;
}

// Only a fault on the name applies; the log records the bytes read as output.
DWORD DeviceHandle::Read(void* data, DWORD size, DWORD* transferred) {
  auto* buffer = static_cast<BYTE*>(data);
  DWORD done = 0;
  DWORD error = 0;
  if (auto fault = TakeFault(ToUtf8(name_))) {
    error = *fault;
  } else {
    error = instance_->Read(buffer, size, done);
    if (done > size) done = size;
  }
  if (error) done = 0;
  Log(name_, "read", nullptr, 0, buffer, done, error);
  if (transferred) *transferred = done;
  return error;
}

// The log records the whole buffer offered, even when the instance wrote fewer bytes.
DWORD DeviceHandle::Write(const void* data, DWORD size, DWORD* transferred) {
  auto* buffer = static_cast<const BYTE*>(data);
  DWORD done = 0;
  DWORD error = 0;
  if (auto fault = TakeFault(ToUtf8(name_))) {
    error = *fault;
  } else {
    error = instance_->Write(buffer, size, done);
    if (done > size) done = size;
  }
  if (error) done = 0;
  Log(name_, "write", buffer, size, nullptr, 0, error);
  if (transferred) *transferred = done;
  return error;
}

// Unknown names fail with ERROR_FILE_NOT_FOUND. The fault is looked up by the registered spelling,
// so it applies however the caller spelled the name. An opener that throws PanelError gives
// ERROR_NOT_READY; a null instance with no error set gives ERROR_GEN_FAILURE.
std::shared_ptr<DeviceHandle> OpenPanelDevice(std::wstring_view name, DWORD access, DWORD share, DWORD& error) {
  error = 0;
  std::wstring registered;
  auto opener = FindOpener(name, registered);
  if (!opener) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (auto fault = TakeFault(ToUtf8(registered))) {
    error = *fault;
    return nullptr;
  }
  DeviceOpenRequest request{registered, access, share};
  std::shared_ptr<DeviceInstance> instance;
  try {
    instance = (*opener)(request, error);
  } catch (const PanelError&) {  // no panel to open it on
    error = ERROR_NOT_READY;
    return nullptr;
  }
  if (!instance) {
    if (!error) error = ERROR_GEN_FAILURE;
    return nullptr;
  }
  return std::make_shared<DeviceHandle>(registered, std::move(instance));
}

// The last error is set only on failure; on success the device enters the handle table.
HANDLE OpenDeviceHandle(std::wstring_view name, DWORD access, DWORD share) {
  DWORD error = 0;
  auto device = OpenPanelDevice(name, access, share, error);
  if (!device) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  return AddHandle(device);
}

namespace {

// CreateFileW on a device name lands here.
const bool kHooked = [] {
  // The two extra DWORD arguments are ignored; error may be null.
  SetDeviceOpener([](const std::wstring& name, DWORD access, DWORD share, DWORD, DWORD,
                     DWORD* error) -> std::shared_ptr<StreamObject> {
    DWORD failure = 0;
    auto device = OpenPanelDevice(name, access, share, failure);
    if (error) *error = failure;
    return device;
  });
  return true;
}();

}  // namespace

// Strips leading backslashes and one trailing colon, then turns slashes into underscores:
// L"\\COM1:" gives "COM1", L"\\.\COM1:" gives "._COM1".
std::string DeviceLogPath(std::wstring_view name) {
  std::wstring_view rest = name;
  while (!rest.empty() && rest.front() == L'\\') rest.remove_prefix(1);
  if (!rest.empty() && rest.back() == L':') rest.remove_suffix(1);
  std::wstring file(rest);
  for (auto& c : file)
    if (c == L'\\' || c == L'/') c = L'_';
  return PathsOf(Panel::Current()).DeviceLog(ToUtf8(file));
}

}  // namespace ce::detail

namespace ce {

// bytesReturned is zeroed first, so every failure leaves it 0. Overlapped requests and a null
// buffer with a nonzero size fail with ERROR_INVALID_PARAMETER; a handle that is not a stream
// object fails with ERROR_INVALID_HANDLE.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                     DWORD outBufferSize, DWORD* bytesReturned, void* overlapped) {
  if (bytesReturned) *bytesReturned = 0;
  auto handle = detail::LookupHandleAs<detail::StreamObject>(device);
  if (!handle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped || (!inBuffer && inBufferSize) || (!outBuffer && outBufferSize)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD done = 0;
  DWORD error = handle->IoControl(ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &done);
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  if (bytesReturned) *bytesReturned = done;
  return TRUE;
}

}  // namespace ce
