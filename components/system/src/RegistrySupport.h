// Small registry helpers the system components share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ce/registry.h"
#include "repository/ComponentRegistry.h"

namespace repository::system {

inline const wchar_t* const kHklm = L"HKEY_LOCAL_MACHINE";
inline const wchar_t* const kHkcu = L"HKEY_CURRENT_USER";

// The full path the registry resource takes: root name, backslash, relative path.
std::wstring FullPath(ce::HKEY root, const std::wstring& path);

// Copies one value, or a whole key, into the component's tree when it exists on the panel; a
// missing one is left out silently.
void CopyValueIfPresent(ComponentRegistry& registry, ce::HKEY root, const std::wstring& path,
                        const std::wstring& name);
void CopyKeyIfPresent(ComponentRegistry& registry, ce::HKEY root, const std::wstring& path);

struct RawValue {
  ce::DWORD type = 0;
  std::vector<std::uint8_t> bytes;
};
// The type and bytes of a value; false when it cannot be read (missing).
bool ReadRaw(ce::HKEY key, const std::wstring& name, RawValue& out);
// The text of REG_SZ bytes, up to the first NUL.
std::wstring SzText(const RawValue& raw);

// The text of a REG_SZ value; false when the value is missing or of another type.
bool ReadSz(ce::HKEY key, const std::wstring& name, std::wstring& out);

// The build kind this program runs as (1 WinCE-X86, 2 WinCE-ARM, 3 Win32, 4 Win64).
int PanelKind();

}  // namespace repository::system

namespace repository::system {
// A log record at the level (2 INFO, 3 DEBUG) when the logger writes that level.
void Log(std::int32_t level, const std::wstring& text);
}  // namespace repository::system
