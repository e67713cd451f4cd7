/*
 * Names registry paths, copies keys and values that exist into a component's tree, reads raw and
 * REG_SZ values, and passes on the platform kind and log records.
 */
#include "RegistrySupport.h"

#include <memory>
#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/Logger.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/StringUtils.h"

namespace repository::system {

std::wstring FullPath(ce::HKEY root, const std::wstring& path) {
  // Any root other than the four named here is written as HKEY_LOCAL_MACHINE.
  std::wstring full = root == ce::HKEY_CURRENT_USER ? kHkcu : kHklm;
  if (root == ce::HKEY_CLASSES_ROOT) full = L"HKEY_CLASSES_ROOT";
  if (root == ce::HKEY_USERS) full = L"HKEY_USERS";
  return full + L"\\" + path;
}

void CopyValueIfPresent(ComponentRegistry& registry, ce::HKEY root, const std::wstring& path,
                        const std::wstring& name) {
  if (OrvaUtils::Registry::ValueExists(root, path, name)) registry.AddValue(FullPath(root, path), name);
}

void CopyKeyIfPresent(ComponentRegistry& registry, ce::HKEY root, const std::wstring& path) {
  if (OrvaUtils::Registry::KeyExists(root, path)) registry.AddKey(FullPath(root, path));
}

bool ReadRaw(ce::HKEY key, const std::wstring& name, RawValue& out) {
  ce::DWORD size = 0;
  try {
    OrvaUtils::Registry::QueryValue(key, name, out.bytes, size, out.type);
  } catch (const OrvaUtils::Registry::RegistryException&) {
    // Every RegistryException reads as a missing value, whatever its cause.
    return false;  // no such value
  }
  // The bytes are cut to the size QueryValue reports.
  out.bytes.resize(size);
  return true;
}

bool ReadSz(ce::HKEY key, const std::wstring& name, std::wstring& out) {
  RawValue raw;
  if (!ReadRaw(key, name, raw) || raw.type != ce::REG_SZ) return false;
  out = SzText(raw);
  return true;
}

std::wstring SzText(const RawValue& raw) {
  // The bytes are taken as UTF-16LE units, so an odd last byte is dropped, and the text ends at
  // the first NUL.
  std::wstring text = OrvaUtils::FromUtf16Le(raw.bytes.data(), raw.bytes.size() / 2);
  auto end = text.find(L'\0');
  if (end != std::wstring::npos) text.resize(end);
  return text;
}

int PanelKind() { return PlatformInfo::Instance().kind; }

}  // namespace repository::system

namespace repository::system {
void Log(std::int32_t level, const std::wstring& text) {
  Logger& logger = Logger::Instance();
  // Written only while the logger is enabled and the level is not above logger.level.
  if (logger.IsEnabled() && level <= logger.level) logger.Write(text, level);
}
}  // namespace repository::system
