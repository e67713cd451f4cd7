/*
 * Read-only registry helpers. ReadRegRaw opens the key for reading, asks for the value's size,
 * then reads the data, and the typed readers decode those bytes as UTF-16LE text, text lists or a
 * little-endian DWORD. Each call opens and closes its own key through Key, and any failed step
 * gives nullopt or an empty result. The multi-string split and join also shape the device answers
 * built elsewhere.
 */
#include "devices/misc/RegRead.h"

#include "internal.h"

namespace ce::detail {
namespace {

// Holds the key for the life of one call. It is null when opening fails, and only a key that was
// opened is closed.
class Key {
 public:
  Key(HKEY root, const std::wstring& path) {
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// Drops an odd trailing byte and then cuts at the first NUL, so a stored "AB" plus its terminator
// reads back as "AB".
std::wstring TextOf(std::string bytes) {
  if (bytes.size() % 2) bytes.pop_back();
  std::wstring text = FromUtf16Le(bytes);
  auto nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return text;
}

}  // namespace

std::optional<std::string> ReadRegRaw(HKEY root, const std::wstring& key, const std::wstring& value, DWORD* type) {
  Key k(root, key);
  if (!k.get()) return std::nullopt;
  DWORD size = 0;
  DWORD t = 0;
  // The first query only measures the value. A zero-size value skips the second query and reads
  // back as empty.
  if (RegQueryValueExW(k.get(), value.c_str(), nullptr, &t, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::string data(size, '\0');
  if (size && RegQueryValueExW(k.get(), value.c_str(), nullptr, &t, reinterpret_cast<BYTE*>(data.data()), &size) !=
                  ERROR_SUCCESS)
    return std::nullopt;
  // The second query may report fewer bytes than the first, so the buffer is trimmed to that
  // count.
  data.resize(size);
  if (type) *type = t;
  return data;
}

std::optional<std::wstring> ReadRegString(HKEY root, const std::wstring& key, const std::wstring& value) {
  DWORD type = 0;
  auto data = ReadRegRaw(root, key, value, &type);
  if (!data || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  return TextOf(*data);
}

std::optional<std::vector<std::wstring>> ReadRegStrings(HKEY root, const std::wstring& key,
                                                        const std::wstring& value) {
  DWORD type = 0;
  auto data = ReadRegRaw(root, key, value, &type);
  if (!data) return std::nullopt;
  if (type == REG_SZ || type == REG_EXPAND_SZ) return std::vector<std::wstring>{TextOf(*data)};
  if (type != REG_MULTI_SZ) return std::nullopt;
  return SplitMultiString(*data);
}

std::optional<DWORD> ReadRegDword(HKEY root, const std::wstring& key, const std::wstring& value) {
  DWORD type = 0;
  auto data = ReadRegRaw(root, key, value, &type);
  if (!data || type != REG_DWORD || data->size() != 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(data->data());
  // Assembles the value little-endian. The last byte is widened before its shift, so bytes 01 00
  // 00 80 give 0x80000001.
  return static_cast<DWORD>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24);
}

bool RegKeyExists(HKEY root, const std::wstring& key) { return Key(root, key).get() != nullptr; }

// Enumeration ends at the first index whose call fails, which includes the end of the list.
std::vector<std::wstring> RegSubKeys(HKEY root, const std::wstring& key) {
  std::vector<std::wstring> names;
  Key k(root, key);
  if (!k.get()) return names;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, length);
  }
  return names;
}

// Splitting stops at the first empty string, so "a\0b\0\0c\0" gives ["a", "b"]. A final name with
// no NUL after it is still kept.
std::vector<std::wstring> SplitMultiString(const std::string& utf16le) {
  std::string bytes = utf16le;
  if (bytes.size() % 2) bytes.pop_back();
  std::wstring text = FromUtf16Le(bytes);
  std::vector<std::wstring> names;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(L'\0', start);
    if (end == std::wstring::npos) end = text.size();
    if (end == start) break;
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// Each name is followed by a NUL, and one more NUL closes the list, so an empty list is just two
// zero bytes. SplitMultiString reverses it for lists with no empty names.
std::string JoinMultiString(const std::vector<std::wstring>& names) {
  std::string bytes;
  for (const auto& name : names) bytes += ToUtf16Le(name) + std::string(2, '\0');
  bytes += std::string(2, '\0');
  return bytes;
}

}  // namespace ce::detail
