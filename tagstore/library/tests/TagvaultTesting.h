// Test support: a panel whose library map holds the built Tagvault and Serom, and the library's
// exports resolved by name as a program of the panel resolves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ce/ce.h"
#include "panel/panel.h"

namespace tagvault::testing {

inline ce::PanelConfig WithTagStorage(ce::PanelConfig config = ce::PanelConfig::Default()) {
  ce::LibraryConfig tagvault;
  tagvault.name = L"Tagvault.dll";
  tagvault.host = TAGVAULT_LIBRARY_PATH;
  ce::LibraryConfig serom;
  serom.name = L"Serom.dll";
  serom.host = SEROM_LIBRARY_PATH;
  config.libraries.push_back(tagvault);
  config.libraries.push_back(serom);
  return config;
}

struct TagLibrary {
  ce::HMODULE module = nullptr;
  int (*open)(std::int32_t*) = nullptr;
  int (*close)(std::int32_t*) = nullptr;
  int (*format)(std::int32_t*) = nullptr;
  std::uint16_t (*dbSize)(std::int32_t*) = nullptr;
  std::int32_t (*count)(std::int32_t*) = nullptr;
  int (*get)(std::int32_t, std::uint32_t*, std::uint8_t*, std::int32_t*) = nullptr;
  int (*set)(std::int32_t, std::uint32_t, const std::uint8_t*, std::int32_t*) = nullptr;
  int (*remove)(std::int32_t, std::int32_t*) = nullptr;

  // False when the library or one of its exports is missing.
  bool Load() {
    module = ce::LoadLibraryW(L"Tagvault.dll");
    if (!module) return false;
    return Resolve(L"TAG_Open", open) && Resolve(L"TAG_Close", close) && Resolve(L"TAG_Format", format) &&
           Resolve(L"TAG_GetDBsize", dbSize) && Resolve(L"TAG_Get_Valid_Ids_Nr", count) &&
           Resolve(L"TAG_Get_Data", get) && Resolve(L"TAG_Set_Data", set) && Resolve(L"TAG_Delete", remove);
  }
  void Free() {
    if (module) ce::FreeLibrary(module);
    module = nullptr;
  }

  // Conveniences that keep the error code of the last call.
  std::int32_t error = 0;
  bool Open() { return open(&error) != 0; }
  bool Close() { return close(&error) != 0; }
  bool Set(int id, const std::vector<std::uint8_t>& data) {
    static const std::uint8_t kNone = 0;  // no data is still given data
    return set(id, static_cast<std::uint32_t>(data.size()), data.empty() ? &kNone : data.data(), &error) != 0;
  }
  // The tag's data, or nothing (the error tells why).
  bool Get(int id, std::vector<std::uint8_t>& data) {
    std::uint32_t length = 64;
    data.assign(64, 0);
    if (!get(id, &length, data.data(), &error)) return false;
    data.resize(length);
    return true;
  }

 private:
  template <typename F>
  bool Resolve(const wchar_t* name, F& f) {
    f = reinterpret_cast<F>(ce::GetProcAddressW(module, name));
    return f != nullptr;
  }
};

}  // namespace tagvault::testing
