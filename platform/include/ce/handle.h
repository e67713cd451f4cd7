// Owners of platform handles: each closes its handle with the matching call when it goes, so no
// handle of the system's code is closed by hand.
//
//   UniqueHandle  kernel objects (files, devices, events, mutexes, threads, processes, sections,
//                 tool-help snapshots): CloseHandle; empty is NULL or INVALID_HANDLE_VALUE
//   UniqueKey     registry keys: RegCloseKey (a predefined root is never closed)
//   UniqueFind    FindFirstFileW searches: FindClose
//   UniqueModule  LoadLibraryW modules: FreeLibrary
//   UniqueMsgQueue         point-to-point message queues: CloseMsgQueue
//   UniqueNotifications    device notification requests: StopDeviceNotifications
#pragma once

#include <utility>

#include "ce/file.h"
#include "ce/library.h"
#include "ce/registry.h"
#include "ce/storage.h"
#include "ce/types.h"

namespace ce {

// Traits: T value type; Empty(v) tells a value there is nothing to close; Close(v) closes it.
template <typename Traits>
class UniqueOwner {
 public:
  using Value = typename Traits::Value;

  UniqueOwner() = default;
  explicit UniqueOwner(Value value) : value_(value) {}
  UniqueOwner(UniqueOwner&& other) noexcept : value_(other.release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  ~UniqueOwner() { reset(); }

  Value get() const { return value_; }
  explicit operator bool() const { return !Traits::Empty(value_); }
  // Gives the value up without closing it.
  Value release() { return std::exchange(value_, Traits::kEmpty); }
  // Closes what it holds (if anything) and holds value.
  void reset(Value value = Traits::kEmpty) {
    Value old = std::exchange(value_, value);
    if (!Traits::Empty(old)) Traits::Close(old);
  }
  // Closes it now and answers the closer's result (TRUE for an empty owner), for callers that must
  // know a close failed (the last bytes of a file may fail to reach the disk there).
  BOOL Close() {
    Value old = release();
    return Traits::Empty(old) ? TRUE : Traits::Close(old);
  }

 private:
  Value value_ = Traits::kEmpty;
};

// The owners of HANDLE values differ only in the call that closes them.
template <BOOL (*Closer)(HANDLE)>
struct HandleTraits {
  using Value = HANDLE;
  static constexpr HANDLE kEmpty = nullptr;
  static bool Empty(HANDLE h) { return h == nullptr || h == INVALID_HANDLE_VALUE; }
  static BOOL Close(HANDLE h) { return Closer(h); }
};
using UniqueHandle = UniqueOwner<HandleTraits<&CloseHandle>>;
using UniqueFind = UniqueOwner<HandleTraits<&FindClose>>;
using UniqueMsgQueue = UniqueOwner<HandleTraits<&CloseMsgQueue>>;
using UniqueNotifications = UniqueOwner<HandleTraits<&StopDeviceNotifications>>;

struct KeyTraits {
  using Value = HKEY;
  static constexpr HKEY kEmpty = nullptr;
  static bool Empty(HKEY key) {
    auto v = reinterpret_cast<std::uintptr_t>(key);
    return key == nullptr || (v >= 0x80000000u && v <= 0x80000003u);
  }
  static BOOL Close(HKEY key) { return RegCloseKey(key) == ERROR_SUCCESS ? TRUE : FALSE; }
};
using UniqueKey = UniqueOwner<KeyTraits>;

struct ModuleTraits {
  using Value = HMODULE;
  static constexpr HMODULE kEmpty = nullptr;
  static bool Empty(HMODULE m) { return m == nullptr; }
  static BOOL Close(HMODULE m) { return FreeLibrary(m); }
};
using UniqueModule = UniqueOwner<ModuleTraits>;

}  // namespace ce
