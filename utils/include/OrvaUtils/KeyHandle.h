// The live registry: key ownership, existence tests, deletion, enumeration, typed reads and writes
// with fixed error texts, and comparisons that throw on a mismatch. Every failure is a
// RegistryException; the platform's error code is not kept.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "OrvaUtils/RegistryTree.h"
#include "ce/handle.h"
#include "ce/registry.h"

namespace OrvaUtils::Registry {

// "Cannot open subkey '<path>'".
void OpenKey(ce::HKEY& out, ce::HKEY root, const std::wstring& path);
// Creates the key or opens an existing one; "Cannot open subkey".
void CreateKey(ce::HKEY& out, ce::HKEY root, const std::wstring& path, ce::DWORD options);

// Owns one open key, closed on destruction.
class KeyHandle {
 public:
  // Opens an existing key.
  KeyHandle(ce::HKEY root, const std::wstring& path);
  // Creates the key (or opens it) with the given options.
  KeyHandle(ce::HKEY root, const std::wstring& path, ce::DWORD options);
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;

  ce::HKEY Get() const { return key_.get(); }
  operator ce::HKEY() const { return key_.get(); }

 private:
  ce::UniqueKey key_;
};

bool KeyExists(ce::HKEY root, const std::wstring& path);
// Under root\path, or directly under root when path is empty; false when the key cannot be opened.
bool ValueExists(ce::HKEY root, const std::wstring& path, const std::wstring& name);
// "Deleting non existing key".
void DeleteKey(ce::HKEY root, const std::wstring& path);
// The key and all its sub-keys; "Cannot open subkey '<path>'" when it is missing.
void DeleteKeyTree(ce::HKEY root, const std::wstring& path);
// "Deleting non existing value".
void DeleteValue(ce::HKEY key, const std::wstring& name);
// "Cannot flush registry key".
void FlushKey(ce::HKEY key);
void FlushRootKeys();

// Walks the names of a key's sub-keys or values by index. The key is not owned and must outlive the
// enumerator. A name of 260 characters or more, like any failing fetch, ends the walk.
class NameEnumerator {
 public:
  virtual ~NameEnumerator() = default;
  bool HasNext() const { return hasCurrent_; }
  // The current name; then moves on to the next.
  std::wstring Next();

 protected:
  explicit NameEnumerator(ce::HKEY key) : key_(key) {}
  virtual bool Fetch(ce::DWORD index, wchar_t* buffer, ce::DWORD& length) = 0;
  void Advance();

  ce::HKEY key_;
  ce::DWORD index_ = 0;
  bool hasCurrent_ = false;
  std::wstring current_;
};

inline bool EnumHasNext(const NameEnumerator& e) { return e.HasNext(); }

class SubKeyEnumerator : public NameEnumerator {
 public:
  explicit SubKeyEnumerator(ce::HKEY key);

 private:
  bool Fetch(ce::DWORD index, wchar_t* buffer, ce::DWORD& length) override;
};

class ValueNameEnumerator : public NameEnumerator {
 public:
  explicit ValueNameEnumerator(ce::HKEY key);

 private:
  bool Fetch(ce::DWORD index, wchar_t* buffer, ce::DWORD& length) override;
};

// Raw read into the scratch buffer, which grows (once) to the size the platform asks for and keeps
// that size; "Cannot query the given registry value".
void QueryValue(ce::HKEY key, const std::wstring& name, std::vector<std::uint8_t>& buffer, ce::DWORD& size,
                ce::DWORD& type);
// A new value object of the stored data.
std::unique_ptr<Value> ReadValue(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name);
// The data size; "Unexpected value type" when the stored type differs.
ce::DWORD ReadTyped(ce::DWORD expectedType, ce::HKEY key, const std::wstring& name,
                    std::vector<std::uint8_t>& buffer);

// Typed reads. The Read forms use the caller's scratch buffer, the Get forms a fresh one of 50 bytes.
// DWORD data shorter than four bytes is zero-extended.
void ReadBinary(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name,
                std::vector<std::uint8_t>& out);
void ReadDword(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, ce::DWORD& out);
void ReadDwordBigEndian(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, ce::DWORD& out);
void ReadString(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, std::wstring& out);
void ReadExpandString(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, std::wstring& out);
// Appends to out.
void ReadMultiString(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name,
                     std::vector<std::wstring>& out);

void GetBinary(ce::HKEY key, const std::wstring& name, std::vector<std::uint8_t>& out);
void GetDword(ce::HKEY key, const std::wstring& name, ce::DWORD& out);
void GetDwordBigEndian(ce::HKEY key, const std::wstring& name, ce::DWORD& out);
void GetString(ce::HKEY key, const std::wstring& name, std::wstring& out);
void GetExpandString(ce::HKEY key, const std::wstring& name, std::wstring& out);
void GetMultiString(ce::HKEY key, const std::wstring& name, std::vector<std::wstring>& out);

// Typed writes; "Failed to set REG_… value".
void SetBinary(ce::HKEY key, const std::wstring& name, const std::vector<std::uint8_t>& data);
void SetDwordLittleEndian(ce::HKEY key, const std::wstring& name, ce::DWORD data);
inline void SetDword(ce::HKEY key, const std::wstring& name, ce::DWORD data) { SetDwordLittleEndian(key, name, data); }
void SetDwordBigEndian(ce::HKEY key, const std::wstring& name, ce::DWORD data);
// The characters and the terminating NUL, as UTF-16LE.
void SetString(ce::HKEY key, const std::wstring& name, const std::wstring& data);
void SetExpandString(ce::HKEY key, const std::wstring& name, const std::wstring& data);
// Each string and a NUL, then one more NUL; an empty list is a single NUL.
void SetMultiString(ce::HKEY key, const std::wstring& name, const std::vector<std::wstring>& data);
// Always throws "Write of registry value type not supported".
[[noreturn]] void SetUnsupported(ce::HKEY key, const std::wstring& name);

// Comparisons: read with the matching Read form and throw when the stored value differs.
void CheckBinary(ce::HKEY key, const std::wstring& name, const std::vector<std::uint8_t>& expected);
void CheckDword(ce::HKEY key, const std::wstring& name, ce::DWORD expected);
void CheckDwordBigEndian(ce::HKEY key, const std::wstring& name, ce::DWORD expected);
void CheckString(ce::HKEY key, const std::wstring& name, const std::wstring& expected);
void CheckExpandString(ce::HKEY key, const std::wstring& name, const std::wstring& expected);
void CheckMultiString(ce::HKEY key, const std::wstring& name, const std::vector<std::wstring>& expected);

// The persisted registry folder "\RegPart\Windows": removed (or moved aside when it cannot be), and
// the clean-up of what was moved aside under "\RegPart".
void ClearPersistedRegistry();
void CleanupPersistedRegistry();

}  // namespace OrvaUtils::Registry
