// The device manager: stream drivers activated from their driver key, reached as "PFXn:" devices of
// the process that activated them and listed under HKLM "Drivers\Active".
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "ce/devmgr.h"
#include "ce/library.h"
#include "ce/registry.h"
#include "devices/DeviceNamespace.h"
#include "devices/misc/RegRead.h"

namespace ce {
namespace {

// Parent of the per-activation keys; CreateActiveKey appends a number to it, for example
// "Drivers\Active\01".
constexpr const wchar_t* kActiveRoot = L"Drivers\\Active";

// Declared early because StreamDriver keeps weak pointers to its open instances, while each
// OpenInstance holds a shared pointer back to its StreamDriver.
class OpenInstance;

// One activation of a driver; its library stays loaded until the last open instance is gone.
struct StreamDriver {
  std::wstring name;  // "EEI1:"
  // Path of the volatile key made for this activation. It is passed to Init, and it is deleted
  // when Init fails or the device is deactivated.
  std::wstring activeKey;
  HMODULE module = nullptr;
  // The value Init answered. It is passed to Open and Deinit, and it serves as the instance
  // context when the library exports no Open.
  DWORD_PTR context = 0;
  // Entry points are looked up as "<Prefix>_<entry>". Only init and deinit must exist; any of the
  // others may stay null, and the calls check for that.
  PFN_STREAM_INIT init = nullptr;
  PFN_STREAM_DEINIT deinit = nullptr;
  PFN_STREAM_OPEN open = nullptr;
  PFN_STREAM_CLOSE close = nullptr;
  PFN_STREAM_READ read = nullptr;
  PFN_STREAM_WRITE write = nullptr;
  PFN_STREAM_IOCONTROL ioControl = nullptr;

  std::mutex calls;  // one call into the driver at a time; guards what follows
  // Set false after Deinit while calls is held. OpenDriver and CloseLocked check it, so neither
  // Open nor Close reaches a driver that has been deinitialised.
  bool active = true;
  // Weak pointers, so only the handles keep instances alive. Expired entries are pruned on each
  // open, and DeactivateDevice walks the list to close the live ones.
  std::vector<std::weak_ptr<OpenInstance>> opens;

  // This runs once the table entry and every OpenInstance have let go of the driver, so the
  // library is freed only after the last call into it. The early returns of ActivateDeviceEx also
  // free it this way.
  ~StreamDriver() {
    if (module) FreeLibrary(module);
  }
};

// A driver reports failure through its return value. The thread error it set is passed on, and 0
// becomes ERROR_GEN_FAILURE so that a failure never reads as success. Callers clear the error
// first so a stale value is not taken.
DWORD DriverError() {
  DWORD error = GetLastError();
  return error ? error : ERROR_GEN_FAILURE;
}

class OpenInstance : public detail::DeviceInstance {
 public:
  OpenInstance(std::shared_ptr<StreamDriver> driver, DWORD_PTR context)
      : driver_(std::move(driver)), context_(context) {}
  // The destructor takes the driver's lock, so it must never run on a thread that already holds
  // that lock (see DeactivateDevice).
  ~OpenInstance() override {
    std::lock_guard lock(driver_->calls);
    CloseLocked();
  }

  // Call with the driver's lock held. After Deinit the driver is never called again.
  void CloseLocked() {
    // closed_ makes Close happen at most once per instance, and the active check skips drivers
    // that have already been deinitialised.
    if (closed_ || !driver_->active) return;
    closed_ = true;
    if (driver_->close) driver_->close(context_);
  }

  DWORD Read(BYTE* buffer, DWORD size, DWORD& done) override {
    done = 0;
    std::lock_guard lock(driver_->calls);
    if (closed_) return ERROR_INVALID_HANDLE;
    if (!driver_->read) return ERROR_INVALID_FUNCTION;
    SetLastError(0);
    DWORD n = driver_->read(context_, buffer, size);
    // An all-ones return from the driver marks failure; any other value is the byte count.
    if (n == 0xFFFFFFFF) return DriverError();
    done = n;
    return 0;
  }

  DWORD Write(const BYTE* buffer, DWORD size, DWORD& done) override {
    done = 0;
    std::lock_guard lock(driver_->calls);
    if (closed_) return ERROR_INVALID_HANDLE;
    if (!driver_->write) return ERROR_INVALID_FUNCTION;
    SetLastError(0);
    DWORD n = driver_->write(context_, buffer, size);
    if (n == 0xFFFFFFFF) return DriverError();
    done = n;
    return 0;
  }

  // The driver answers a BOOL here, unlike Read and Write. On failure done is reset, so the caller
  // never sees a partial count. The const_cast exists because the driver's signature takes a
  // non-const input pointer.
  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) override {
    done = 0;
    std::lock_guard lock(driver_->calls);
    if (closed_) return ERROR_INVALID_HANDLE;
    // A missing Read or Write answers ERROR_INVALID_FUNCTION, but a missing IOControl answers
    // ERROR_NOT_SUPPORTED.
    if (!driver_->ioControl) return ERROR_NOT_SUPPORTED;
    SetLastError(0);
    if (!driver_->ioControl(context_, code, const_cast<BYTE*>(in), inSize, out, outSize, &done)) {
      done = 0;
      return DriverError();
    }
    return 0;
  }

 private:
  std::shared_ptr<StreamDriver> driver_;
  DWORD_PTR context_;
  bool closed_ = false;
};

// The handle ActivateDeviceEx answers; DeactivateDevice finds the driver by its value.
class Activation : public detail::KernelObject {
 public:
  const char* Kind() const override { return "active device"; }
};

// Drivers are keyed by the value of their Activation handle. The mutex guards only the map; calls
// into drivers use each driver's own lock.
struct Table {
  std::mutex mutex;
  std::map<std::uintptr_t, std::shared_ptr<StreamDriver>> drivers;
};

Table& Drivers() {
  // The table is allocated once and never freed, so it outlives static destruction.
  static auto* table = new Table;
  return *table;
}

// This is a linear, case-insensitive search. It answers a shared pointer, so the driver stays
// alive after the table lock is released.
std::shared_ptr<StreamDriver> FindByName(std::wstring_view name) {
  auto& t = Drivers();
  std::lock_guard lock(t.mutex);
  for (const auto& [handle, driver] : t.drivers)
    if (detail::EqualsNoCase(driver->name, name)) return driver;
  return nullptr;
}

// DeactivateDevice may remove the driver between FindByName and taking its lock. The active
// re-check below then answers ERROR_FILE_NOT_FOUND instead of calling Open on a deinitialised
// driver.
std::shared_ptr<detail::DeviceInstance> OpenDriver(const detail::DeviceOpenRequest& request, DWORD& error) {
  auto driver = FindByName(request.name);
  if (!driver) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  std::lock_guard lock(driver->calls);
  if (!driver->active) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  DWORD_PTR context = driver->context;
  // Without an Open export, every instance shares the context that Init answered.
  if (driver->open) {
    SetLastError(0);
    context = driver->open(driver->context, request.access, request.share);
    if (!context) {
      error = DriverError();
      return nullptr;
    }
  }
  auto instance = std::make_shared<OpenInstance>(driver, context);
  // Pruning before each push keeps the list from growing with handles that have already closed.
  std::erase_if(driver->opens, [](const auto& weak) { return weak.expired(); });
  driver->opens.push_back(instance);
  return instance;
}

// Drivers come and go at run time, so they register as a family. The resolver answers the driver's
// own spelling, for example "eei1:" becomes "EEI1:".
const bool kDeviceManagerRegistered = [] {
  detail::RegisterDeviceFamily(
      [](std::wstring_view name) -> std::optional<std::wstring> {
        if (auto driver = FindByName(name)) return driver->name;
        return std::nullopt;
      },
      OpenDriver);
  return true;
}();

// This answers a null handle, not INVALID_HANDLE_VALUE, with the last error set.
HANDLE DeviceFail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

// The prefix must be exactly three ASCII letters: "EEI" passes, "EE1" and "EEIX" fail.
bool ValidPrefix(const std::wstring& prefix) {
  if (prefix.size() != 3) return false;
  for (wchar_t c : prefix)
    if (!((c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'))) return false;
  return true;
}

// Makes a new volatile "Drivers\Active\NN" key (the lowest free number from 01) and answers its path.
// "Drivers" itself stays persistent: creating the volatile chain from the root would make it
// volatile, and persistent driver keys could no longer be written under it.
std::optional<std::wstring> CreateActiveKey(HKEY& key) {
  HKEY drivers = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Drivers", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &drivers, nullptr) != ERROR_SUCCESS)
    return std::nullopt;
  RegCloseKey(drivers);
  for (int n = 1; n < 1000; ++n) {
    wchar_t number[8];
    // %02d yields "01" to "99" and then "100" to "999"; the eight-character buffer holds all of
    // them.
    std::swprintf(number, 8, L"%02d", n);
    std::wstring path = std::wstring(kActiveRoot) + L"\\" + number;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, &disposition) != ERROR_SUCCESS)
      return std::nullopt;
    // Only a key this call created is claimed, so two activations never share an active key.
    if (disposition == REG_CREATED_NEW_KEY) return path;
    RegCloseKey(key);  // taken by another device
  }
  return std::nullopt;
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  // REG_SZ data includes its UTF-16 terminator, which is two zero bytes, and its size is given in
  // bytes: "EEI1:" takes 10 + 2 = 12.
  std::string bytes = detail::ToUtf16Le(value) + std::string(2, '\0');
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
}

void SetDword(HKEY key, const wchar_t* name, DWORD value) {
  BYTE bytes[4];
  // REG_DWORD data is stored little-endian.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<BYTE>(value >> (8 * i));
  RegSetValueExW(key, name, 0, REG_DWORD, bytes, 4);
}

template <typename F>
F Resolve(HMODULE module, const std::wstring& prefix, const wchar_t* entry) {
  // For example, prefix "EEI" and entry "Init" look up "EEI_Init". The result is null when the
  // library does not export that name.
  std::wstring name = prefix + L"_" + entry;
  return reinterpret_cast<F>(GetProcAddressW(module, name.c_str()));
}

}  // namespace

HANDLE ActivateDeviceEx(LPCWSTR driverKey, const REGINI* regEnts, DWORD regEntCount, LPVOID clientInfo) {
  if (!driverKey || !*driverKey || (regEntCount && !regEnts)) return DeviceFail(ERROR_INVALID_PARAMETER);
  std::wstring keyPath(driverKey);
  if (!detail::RegKeyExists(HKEY_LOCAL_MACHINE, keyPath)) return DeviceFail(ERROR_FILE_NOT_FOUND);
  auto dll = detail::ReadRegString(HKEY_LOCAL_MACHINE, keyPath, L"Dll");
  if (!dll || dll->empty()) return DeviceFail(ERROR_FILE_NOT_FOUND);
  auto prefix = detail::ReadRegString(HKEY_LOCAL_MACHINE, keyPath, L"Prefix");
  if (!prefix || !ValidPrefix(*prefix)) return DeviceFail(ERROR_INVALID_PARAMETER);
  auto index = detail::ReadRegDword(HKEY_LOCAL_MACHINE, keyPath, L"Index");
  // Index must be a single digit. Without Index, the first free digit is taken in the order 1 to
  // 9, then 0. For example, with "EEI1:" taken the device becomes "EEI2:".
  if (index && *index > 9) return DeviceFail(ERROR_INVALID_PARAMETER);

  std::wstring name;
  auto taken = [](const std::wstring& n) { return detail::FindDevice(n).has_value(); };
  if (index) {
    name = *prefix + std::to_wstring(*index) + L":";
    if (taken(name)) return DeviceFail(ERROR_DEVICE_IN_USE);
  } else {
    for (DWORD i : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u}) {
      std::wstring candidate = *prefix + std::to_wstring(i) + L":";
      if (!taken(candidate)) {
        name = candidate;
        break;
      }
    }
    if (name.empty()) return DeviceFail(ERROR_DEVICE_IN_USE);
  }

  auto driver = std::make_shared<StreamDriver>();
  driver->name = name;
  // The driver object owns the library, so each early return below frees it when driver goes out
  // of scope.
  driver->module = LoadLibraryW(dll->c_str());
  if (!driver->module) {
    DWORD error = GetLastError();
    return DeviceFail(error ? error : ERROR_MOD_NOT_FOUND);
  }
  driver->init = Resolve<PFN_STREAM_INIT>(driver->module, *prefix, L"Init");
  driver->deinit = Resolve<PFN_STREAM_DEINIT>(driver->module, *prefix, L"Deinit");
  driver->open = Resolve<PFN_STREAM_OPEN>(driver->module, *prefix, L"Open");
  driver->close = Resolve<PFN_STREAM_CLOSE>(driver->module, *prefix, L"Close");
  driver->read = Resolve<PFN_STREAM_READ>(driver->module, *prefix, L"Read");
  driver->write = Resolve<PFN_STREAM_WRITE>(driver->module, *prefix, L"Write");
  driver->ioControl = Resolve<PFN_STREAM_IOCONTROL>(driver->module, *prefix, L"IOControl");
  if (!driver->init || !driver->deinit) return DeviceFail(ERROR_PROC_NOT_FOUND);  // the library goes with driver

  HKEY active = nullptr;
  auto activePath = CreateActiveKey(active);
  if (!activePath) return DeviceFail(ERROR_GEN_FAILURE);
  driver->activeKey = *activePath;
  // The handle is made before the values are written, because its value is stored as Hnd and also
  // keys the driver table.
  HANDLE handle = detail::AddHandle(std::make_shared<Activation>());
  SetString(active, L"Name", name);
  SetString(active, L"Key", keyPath);
  // Hnd and ClientInfo hold only the low 32 bits of the pointer values. Caller entries without a
  // value name are skipped.
  SetDword(active, L"Hnd", static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(handle)));
  SetDword(active, L"ClientInfo", static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(clientInfo)));
  for (DWORD i = 0; i < regEntCount; ++i)
    if (regEnts[i].lpszVal) RegSetValueExW(active, regEnts[i].lpszVal, 0, regEnts[i].dwType, regEnts[i].pData, regEnts[i].dwLen);
  RegCloseKey(active);

  SetLastError(0);
  // Init receives the path of the active key, not the driver key.
  driver->context = driver->init(driver->activeKey.c_str(), clientInfo);
  if (!driver->context) {
    DWORD error = DriverError();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, driver->activeKey.c_str());
    detail::RemoveHandle(handle);
    return DeviceFail(error);
  }
  {
    auto& t = Drivers();
    std::lock_guard lock(t.mutex);
    // The driver is inserted only after Init succeeds. From here on its name opens and
    // DeactivateDevice accepts the handle.
    t.drivers[reinterpret_cast<std::uintptr_t>(handle)] = driver;
  }
  SetLastError(0);
  return handle;
}

BOOL DeactivateDevice(HANDLE device) {
  std::shared_ptr<StreamDriver> driver;
  {
    auto& t = Drivers();
    std::lock_guard lock(t.mutex);
    auto it = t.drivers.find(reinterpret_cast<std::uintptr_t>(device));
    if (it == t.drivers.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    driver = it->second;
    // An open that found the driver before this erase waits on calls, then sees active false.
    t.drivers.erase(it);  // the name no longer opens
  }
  std::vector<std::shared_ptr<OpenInstance>> opens;
  {
    std::lock_guard lock(driver->calls);
    // Each live instance is closed under the lock and kept alive in opens, so its destructor
    // cannot run while the lock is held; the destructor takes the same non-recursive mutex.
    for (auto& weak : driver->opens)
      if (auto open = weak.lock()) {
        open->CloseLocked();
        opens.push_back(std::move(open));
      }
    driver->opens.clear();
    // Deinit comes after every Close. Clearing active afterwards makes any later CloseLocked, from
    // a destructor, skip the driver.
    driver->deinit(driver->context);
    driver->active = false;
  }
  opens.clear();  // outside the lock: an instance's destructor takes it
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, driver->activeKey.c_str());
  detail::RemoveHandle(device);  // may be closed already
  SetLastError(0);
  return TRUE;
}

}  // namespace ce
