#include "OsVersion.h"

#include "OrvaUtils/KeyHandle.h"
#include "ce/registry.h"

std::uint32_t OsVersionNumber(const std::wstring& version) {
  const std::size_t dot = version.find(L'.');
  if (dot == std::wstring::npos) return 0;
  // As the C library reads a long: leading blanks, a sign, digits up to the first other character.
  std::size_t i = dot + 1;
  while (i < version.size() && (version[i] == L' ' || (version[i] >= L'\t' && version[i] <= L'\r'))) ++i;
  bool negative = false;
  if (i < version.size() && (version[i] == L'+' || version[i] == L'-')) negative = version[i++] == L'-';
  std::int64_t value = 0;
  for (; i < version.size() && version[i] >= L'0' && version[i] <= L'9'; ++i) {
    value = value * 10 + (version[i] - L'0');
    if (value > 0x7FFFFFFF) value = 0x80000000LL;  // saturates like the C library's 32-bit long
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
}

std::uint32_t GetOsVersion() {
  OrvaUtils::Registry::KeyHandle key(ce::HKEY_LOCAL_MACHINE, L"ORVA");
  std::wstring version;
  OrvaUtils::Registry::GetString(key, L"Version", version);
  return OsVersionNumber(version);
}
