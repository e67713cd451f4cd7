/*
 * Wraps registry access: opening and creating keys, deleting single keys or whole trees, listing
 * sub-key and value names, and reading, writing and comparing values of each type. Every read
 * follows one path: QueryValue fills a caller-owned buffer, retrying once at the reported size;
 * ReadTyped rejects a wrong type; a Read helper decodes the bytes. Get functions give each read
 * its own 50-byte buffer, and Check functions compare the result with an expected value. Every
 * failure throws RegistryException through Fail. Strings are written with a two-byte terminator,
 * and multi-strings get one more at the end.
 */
#include "OrvaUtils/KeyHandle.h"

#include <cstring>

#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"

namespace OrvaUtils::Registry {

namespace {

// Starting size of a read buffer. A larger value costs a second query, and the buffer keeps its
// grown size for later reads that reuse it.
constexpr std::size_t kScratchSize = 50;
// Capacity in wchar_t of the enumerators' name buffer. The length reported back is clamped to it
// before a name is built.
constexpr ce::DWORD kNameBufferSize = 260;

// Every registry error in this file ends here. [[noreturn]] lets a failing branch end with Fail
// and return nothing.
[[noreturn]] void Fail(const std::wstring& message) { throw RegistryException(message); }

// Decodes up to the first four bytes as little-endian and zero-pads shorter data. For example,
// size 2 with bytes 34 12 gives 0x1234, size 0 gives 0, and bytes past the fourth are ignored.
// Both DWORD types use it, which matches the byte order both DWORD setters write.
std::uint32_t DwordOf(const std::vector<std::uint8_t>& buffer, ce::DWORD size) {
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  std::memcpy(bytes, buffer.data(), std::min<std::size_t>(size, 4));
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// Writes raw bytes with the given registry type. The size is narrowed to DWORD, and any
// non-success result throws the caller's message.
void Set(ce::HKEY key, const std::wstring& name, ce::DWORD type, const void* data, std::size_t size,
         const wchar_t* failure) {
  if (ce::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const ce::BYTE*>(data),
                         static_cast<ce::DWORD>(size)) != ce::ERROR_SUCCESS) {
    Fail(failure);
  }
}

// The text as ToUtf16Le encodes it, followed by two zero bytes that end it as one UTF-16
// terminator.
std::string StringData(const std::wstring& text) {
  std::string bytes = ToUtf16Le(text);
  bytes.append(2, '\0');
  return bytes;
}

std::vector<std::wstring> MultiStringOf(const std::vector<std::uint8_t>& buffer, ce::DWORD size) {
  std::vector<std::wstring> out;
  // size counts bytes and units counts 16-bit units, so an odd last byte is dropped; 11 bytes give
  // 5 units.
  const std::wstring units = FromUtf16Le(buffer.data(), size / 2);
  SplitMultiString(units.data(), units.size(), out);
  return out;
}

}  // namespace

// On success out holds an open key that the caller must close. On failure the message names the
// path.
void OpenKey(ce::HKEY& out, ce::HKEY root, const std::wstring& path) {
  if (ce::RegOpenKeyExW(root, path.c_str(), 0, 0, &out) != ce::ERROR_SUCCESS) {
    Fail(L"Cannot open subkey '" + path + L"'");
  }
}

// Creates the key, or opens it if it already exists. options is passed through unchanged, and
// disposition is read but not used.
void CreateKey(ce::HKEY& out, ce::HKEY root, const std::wstring& path, ce::DWORD options) {
  ce::DWORD disposition = 0;
  if (ce::RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, 0, nullptr, &out, &disposition) !=
      ce::ERROR_SUCCESS) {
    Fail(L"Cannot open subkey");
  }
}

// The opening constructor. key_ is set only after OpenKey succeeds, so a constructed KeyHandle
// holds an open key.
KeyHandle::KeyHandle(ce::HKEY root, const std::wstring& path) {
  ce::HKEY key = nullptr;
  OpenKey(key, root, path);
  key_.reset(key);
}

// The creating constructor, told apart from the opening one only by the options argument.
KeyHandle::KeyHandle(ce::HKEY root, const std::wstring& path, ce::DWORD options) {
  ce::HKEY key = nullptr;
  CreateKey(key, root, path, options);
  key_.reset(key);
}

bool KeyExists(ce::HKEY root, const std::wstring& path) {
  ce::HKEY key = nullptr;
  // The key is opened only to test that it exists; UniqueKey closes it on return.
  if (ce::RegOpenKeyExW(root, path.c_str(), 0, 0, &key) != ce::ERROR_SUCCESS) return false;
  ce::UniqueKey owner(key);
  return true;
}

bool ValueExists(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  ce::HKEY key = root;
  // An empty path queries the value on root itself.
  if (!path.empty() && ce::RegOpenKeyExW(root, path.c_str(), 0, 0, &key) != ce::ERROR_SUCCESS) return false;
  // When key is still root, owner gets nullptr so that root is not closed.
  ce::UniqueKey owner(key != root ? key : nullptr);
  ce::DWORD type = 0;
  ce::DWORD size = 0;
  // A query with no data buffer only tests that the value exists; type and size are discarded.
  return ce::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == ce::ERROR_SUCCESS;
}

void DeleteKey(ce::HKEY root, const std::wstring& path) {
  // Any failure result throws, and it is always reported as a missing key.
  if (ce::RegDeleteKeyW(root, path.c_str()) != ce::ERROR_SUCCESS) Fail(L"Deleting non existing key");
}

// Walks down without recursion, whatever the depth of the live keys: an open handle per level, the
// first sub-key entered until a key has none, which is then deleted from its parent.
void DeleteKeyTree(ce::HKEY root, const std::wstring& path) {
  // One open key per depth. The handle stays open while its sub-keys are walked, and name is what
  // the parent deletes it by.
  struct Level {
    std::unique_ptr<KeyHandle> key;
    std::wstring name;  // below the level above (the path itself for the first)
  };
  // An explicit stack in place of recursion; its size equals the depth currently being walked.
  std::vector<Level> levels;
  levels.push_back({std::make_unique<KeyHandle>(root, path), path});
  while (!levels.empty()) {
    // A fresh enumerator starts at index 0 on every pass. A child found there is deleted before
    // its parent is enumerated again, so index 0 keeps naming a remaining sub-key.
    SubKeyEnumerator subKeys(*levels.back().key);
    if (subKeys.HasNext()) {
      std::wstring name = subKeys.Next();
      // The child is opened relative to the parent's handle, using the bare name from enumeration.
      auto key = std::make_unique<KeyHandle>(levels.back().key->Get(), name);
      levels.push_back({std::move(key), std::move(name)});
      continue;
    }
    // The name is moved out before pop_back destroys the level that holds it.
    const std::wstring name = std::move(levels.back().name);
    levels.pop_back();  // closed before it is deleted
    // Trace for path A with one child B: levels go [A], then [A,B]. B has no sub-keys, so it is
    // popped and deleted from A. A then has none, so it is popped, and with levels empty it is
    // deleted from root.
    DeleteKey(levels.empty() ? root : levels.back().key->Get(), name);
  }
}

void DeleteValue(ce::HKEY key, const std::wstring& name) {
  // Any failure result throws, and it is always reported as a missing value.
  if (ce::RegDeleteValueW(key, name.c_str()) != ce::ERROR_SUCCESS) Fail(L"Deleting non existing value");
}

void FlushKey(ce::HKEY key) {
  if (ce::RegFlushKey(key) != ce::ERROR_SUCCESS) Fail(L"Cannot flush registry key");
}

void FlushRootKeys() {
  // Flushed in this order. The first failure throws and skips the remaining roots.
  for (ce::HKEY root : {ce::HKEY_CLASSES_ROOT, ce::HKEY_CURRENT_USER, ce::HKEY_LOCAL_MACHINE, ce::HKEY_USERS}) {
    FlushKey(root);
  }
}

// Returns the name fetched by the previous Advance and fetches the next one. Past the end, index_
// does not move and nothing is fetched again.
std::wstring NameEnumerator::Next() {
  std::wstring name = std::move(current_);
  if (hasCurrent_) {
    ++index_;
    Advance();
  }
  return name;
}

// Fetch fills buffer and rewrites length in place. When it fails, current_ becomes empty and
// hasCurrent_ false, which ends the enumeration.
void NameEnumerator::Advance() {
  wchar_t buffer[kNameBufferSize];
  ce::DWORD length = kNameBufferSize;
  hasCurrent_ = Fetch(index_, buffer, length);
  current_.assign(hasCurrent_ ? std::wstring(buffer, std::min(length, kNameBufferSize)) : std::wstring());
}

// Fetches the first name at construction, so one is ready before the first Next.
SubKeyEnumerator::SubKeyEnumerator(ce::HKEY key) : NameEnumerator(key) { Advance(); }

bool SubKeyEnumerator::Fetch(ce::DWORD index, wchar_t* buffer, ce::DWORD& length) {
  // Asks only for the sub-key name at index; class and time are not requested.
  return ce::RegEnumKeyExW(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) == ce::ERROR_SUCCESS;
}

ValueNameEnumerator::ValueNameEnumerator(ce::HKEY key) : NameEnumerator(key) { Advance(); }

bool ValueNameEnumerator::Fetch(ce::DWORD index, wchar_t* buffer, ce::DWORD& length) {
  // Asks only for the value name at index; type and data are not requested.
  return ce::RegEnumValueW(key_, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) == ce::ERROR_SUCCESS;
}

void QueryValue(ce::HKEY key, const std::wstring& name, std::vector<std::uint8_t>& buffer, ce::DWORD& size,
                ce::DWORD& type) {
  // An empty buffer is sized to 50 bytes. Otherwise the caller's buffer and its current size are
  // used as the capacity.
  if (buffer.empty()) buffer.resize(kScratchSize);
  size = static_cast<ce::DWORD>(buffer.size());
  ce::LONG result = ce::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.data(), &size);
  // Example: a 120-byte value with a 50-byte buffer. The first call reports 120 in size, the
  // buffer grows to 120, and the second call fills it. Only one retry is made; if the second call
  // also fails, the check below throws.
  if (result == static_cast<ce::LONG>(ce::ERROR_MORE_DATA)) {
    buffer.resize(size);
    size = static_cast<ce::DWORD>(buffer.size());
    result = ce::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.data(), &size);
  }
  // Only the first size bytes are valid. Bytes after them may be left over from an earlier, longer
  // value in a reused buffer.
  if (result != ce::ERROR_SUCCESS || size > buffer.size()) Fail(L"Cannot query the given registry value");
}

std::unique_ptr<Value> ReadValue(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name) {
  ce::DWORD size = 0;
  ce::DWORD type = 0;
  QueryValue(key, name, buffer, size, type);
  // MakeValue chooses the representation from the type the registry reported.
  return MakeValue(name, buffer.data(), size, type);
}

ce::DWORD ReadTyped(ce::DWORD expectedType, ce::HKEY key, const std::wstring& name,
                    std::vector<std::uint8_t>& buffer) {
  ce::DWORD size = 0;
  ce::DWORD type = 0;
  QueryValue(key, name, buffer, size, type);
  // A value that exists but has a different type throws just as a missing one does. The returned
  // size is the count of valid bytes in buffer.
  if (type != expectedType) Fail(L"Unexpected value type");
  return size;
}

void ReadBinary(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name,
                std::vector<std::uint8_t>& out) {
  const ce::DWORD size = ReadTyped(ce::REG_BINARY, key, name, buffer);
  // Only size bytes are copied, because buffer may be longer.
  out.assign(buffer.begin(), buffer.begin() + size);
}

void ReadDword(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, ce::DWORD& out) {
  out = DwordOf(buffer, ReadTyped(ce::REG_DWORD, key, name, buffer));
}

void ReadDwordBigEndian(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, ce::DWORD& out) {
  // Decoded the same little-endian way as ReadDword, matching what SetDwordBigEndian writes, so a
  // round trip returns the same number.
  out = DwordOf(buffer, ReadTyped(ce::REG_DWORD_BIG_ENDIAN, key, name, buffer));
}

void ReadString(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, std::wstring& out) {
  // TextFromBytes gets the raw byte count as the registry returned it.
  out = TextFromBytes(buffer.data(), ReadTyped(ce::REG_SZ, key, name, buffer));
}

void ReadExpandString(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, std::wstring& out) {
  out = TextFromBytes(buffer.data(), ReadTyped(ce::REG_EXPAND_SZ, key, name, buffer));
}

void ReadMultiString(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name,
                     std::vector<std::wstring>& out) {
  const ce::DWORD size = ReadTyped(ce::REG_MULTI_SZ, key, name, buffer);
  // Appends to out rather than replacing it, so entries already in out stay in front.
  for (auto& s : MultiStringOf(buffer, size)) out.push_back(std::move(s));
}

void GetBinary(ce::HKEY key, const std::wstring& name, std::vector<std::uint8_t>& out) {
  // The Get functions read once with a fresh buffer. The Read variants let a loop share one buffer
  // across reads.
  std::vector<std::uint8_t> buffer(kScratchSize);
  ReadBinary(buffer, key, name, out);
}

void GetDword(ce::HKEY key, const std::wstring& name, ce::DWORD& out) {
  std::vector<std::uint8_t> buffer(kScratchSize);
  ReadDword(buffer, key, name, out);
}

void GetDwordBigEndian(ce::HKEY key, const std::wstring& name, ce::DWORD& out) {
  std::vector<std::uint8_t> buffer(kScratchSize);
  ReadDwordBigEndian(buffer, key, name, out);
}

void GetString(ce::HKEY key, const std::wstring& name, std::wstring& out) {
  std::vector<std::uint8_t> buffer(kScratchSize);
  ReadString(buffer, key, name, out);
}

void GetExpandString(ce::HKEY key, const std::wstring& name, std::wstring& out) {
  std::vector<std::uint8_t> buffer(kScratchSize);
  ReadExpandString(buffer, key, name, out);
}

void GetMultiString(ce::HKEY key, const std::wstring& name, std::vector<std::wstring>& out) {
  std::vector<std::uint8_t> buffer(kScratchSize);
  ReadMultiString(buffer, key, name, out);
}

void SetBinary(ce::HKEY key, const std::wstring& name, const std::vector<std::uint8_t>& data) {
  Set(key, name, ce::REG_BINARY, data.data(), data.size(), L"Failed to set REG_BINARY value");
}

void SetDwordLittleEndian(ce::HKEY key, const std::wstring& name, ce::DWORD data) {
  // Little-endian bytes: 0x12345678 is stored as 78 56 34 12.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8),
                                 static_cast<std::uint8_t>(data >> 16), static_cast<std::uint8_t>(data >> 24)};
  Set(key, name, ce::REG_DWORD, bytes, 4, L"Failed to set REG_DWORD_LE value");
}

void SetDwordBigEndian(ce::HKEY key, const std::wstring& name, ce::DWORD data) {
  // The number's bytes as held, not swapped: a read gives the same number back.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(data), static_cast<std::uint8_t>(data >> 8),
                                 static_cast<std::uint8_t>(data >> 16), static_cast<std::uint8_t>(data >> 24)};
  Set(key, name, ce::REG_DWORD_BIG_ENDIAN, bytes, 4, L"Failed to set REG_DWORD_BE value");
}

void SetString(ce::HKEY key, const std::wstring& name, const std::wstring& data) {
  const std::string bytes = StringData(data);
  Set(key, name, ce::REG_SZ, bytes.data(), bytes.size(), L"Failed to set REG_SZ value");
}

void SetExpandString(ce::HKEY key, const std::wstring& name, const std::wstring& data) {
  const std::string bytes = StringData(data);
  Set(key, name, ce::REG_EXPAND_SZ, bytes.data(), bytes.size(), L"Failed to set REG_EXPAND_SZ value");
}

void SetMultiString(ce::HKEY key, const std::wstring& name, const std::vector<std::wstring>& data) {
  std::string bytes;
  // Each element adds its encoded text and a two-byte terminator, and two more zero bytes close
  // the list. An empty vector writes just those two bytes.
  for (const auto& s : data) bytes += StringData(s);
  bytes.append(2, '\0');
  Set(key, name, ce::REG_MULTI_SZ, bytes.data(), bytes.size(), L"Failed to set REG_MULTI_SZ value");
}

// Always throws, whatever key and name it is given.
void SetUnsupported(ce::HKEY, const std::wstring&) { Fail(L"Write of registry value type not supported"); }

void CheckBinary(ce::HKEY key, const std::wstring& name, const std::vector<std::uint8_t>& expected) {
  std::vector<std::uint8_t> actual;
  // A read failure throws its own message before any comparison is made.
  GetBinary(key, name, actual);
  if (actual != expected) Fail(L"Different binary values");
}

void CheckDword(ce::HKEY key, const std::wstring& name, ce::DWORD expected) {
  ce::DWORD actual = 0;
  GetDword(key, name, actual);
  if (actual != expected) Fail(L"Different DWORD values");
}

void CheckDwordBigEndian(ce::HKEY key, const std::wstring& name, ce::DWORD expected) {
  ce::DWORD actual = 0;
  GetDwordBigEndian(key, name, actual);
  if (actual != expected) Fail(L"Different DWORD values");
}

void CheckString(ce::HKEY key, const std::wstring& name, const std::wstring& expected) {
  std::wstring actual;
  GetString(key, name, actual);
  if (actual != expected) Fail(L"Different string values");
}

void CheckExpandString(ce::HKEY key, const std::wstring& name, const std::wstring& expected) {
  std::wstring actual;
  GetExpandString(key, name, actual);
  if (actual != expected) Fail(L"Different expand string values");
}

void CheckMultiString(ce::HKEY key, const std::wstring& name, const std::vector<std::wstring>& expected) {
  std::vector<std::wstring> actual;
  GetMultiString(key, name, actual);
  // Vector equality compares element by element, so count and order must both match.
  if (actual != expected) Fail(L"Different multi string values");
}

void ClearPersistedRegistry() {
  std::wstring newName;
  // newName receives whatever RemoveOrRenameDirectory reports back, and it is discarded.
  IO::IFileSystem::Instance()->RemoveOrRenameDirectory(newName, L"\\RegPart\\Windows");
}

void CleanupPersistedRegistry() { IO::IFileSystem::Instance()->CleanupDirectory(L"\\RegPart"); }

}  // namespace OrvaUtils::Registry
