// Reading the registry values that describe devices: strings and multi-strings from their UTF-16LE
// bytes, numbers, sub-key names. A missing key or value, or one of another type, answers nothing.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ce/registry.h"

namespace ce::detail {

std::optional<std::string> ReadRegRaw(HKEY root, const std::wstring& key, const std::wstring& value, DWORD* type);
// REG_SZ (or REG_EXPAND_SZ) text without its terminating zero.
std::optional<std::wstring> ReadRegString(HKEY root, const std::wstring& key, const std::wstring& value);
// REG_MULTI_SZ entries; a REG_SZ value gives one entry.
std::optional<std::vector<std::wstring>> ReadRegStrings(HKEY root, const std::wstring& key, const std::wstring& value);
std::optional<DWORD> ReadRegDword(HKEY root, const std::wstring& key, const std::wstring& value);
bool RegKeyExists(HKEY root, const std::wstring& key);
std::vector<std::wstring> RegSubKeys(HKEY root, const std::wstring& key);

// Splits UTF-16LE multi-string bytes at their NULs, up to the first empty entry.
std::vector<std::wstring> SplitMultiString(const std::string& utf16le);
// UTF-16LE bytes of the names, each ended by a NUL, then a closing NUL.
std::string JoinMultiString(const std::vector<std::wstring>& names);

}  // namespace ce::detail
