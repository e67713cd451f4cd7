// In-memory registry image: four root keys, each a tree of keys holding typed values, walked by
// visitors. Filled from .reg files or the live registry, written as .reg files or into the registry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "ce/registry.h"

namespace OrvaUtils::Registry {

// The in-memory tree and the .reg files.
class RegistryTreeException : public Exception {
 public:
  using Exception::Exception;
};

// The live registry and the root-key names.
class RegistryException : public Exception {
 public:
  using Exception::Exception;
};

class Visitor;
class Key;
class RegistryTree;

class Value {
 public:
  Value() = default;
  explicit Value(std::wstring valueName) : name(std::move(valueName)) {}
  Value(const Value&) = default;
  Value& operator=(const Value&) = default;
  virtual void Accept(Visitor& visitor) const = 0;
  virtual ~Value() = default;

  std::wstring name;
};

class RegSzValue : public Value {
 public:
  RegSzValue() = default;
  RegSzValue(std::wstring valueName, std::wstring valueText) : Value(std::move(valueName)), text(std::move(valueText)) {}
  void Accept(Visitor& visitor) const override;
  std::wstring text;
};

class RegExpandSzValue : public Value {
 public:
  RegExpandSzValue() = default;
  RegExpandSzValue(std::wstring valueName, std::wstring valueText)
      : Value(std::move(valueName)), text(std::move(valueText)) {}
  void Accept(Visitor& visitor) const override;
  std::wstring text;
};

class RegMultiSzValue : public Value {
 public:
  RegMultiSzValue() = default;
  RegMultiSzValue(std::wstring valueName, std::vector<std::wstring> valueStrings)
      : Value(std::move(valueName)), strings(std::move(valueStrings)) {}
  void Accept(Visitor& visitor) const override;
  std::vector<std::wstring> strings;
};

// Base of the byte-vector kinds.
class AbstractBinaryValue : public Value {
 public:
  AbstractBinaryValue() = default;
  AbstractBinaryValue(std::wstring valueName, std::vector<std::uint8_t> valueBytes)
      : Value(std::move(valueName)), bytes(std::move(valueBytes)) {}
  std::vector<std::uint8_t> bytes;
};

class RegBinaryValue : public AbstractBinaryValue {
 public:
  using AbstractBinaryValue::AbstractBinaryValue;
  void Accept(Visitor& visitor) const override;
};

class RegDwordLittleEndianValue : public Value {
 public:
  RegDwordLittleEndianValue() = default;
  RegDwordLittleEndianValue(std::wstring valueName, std::uint32_t valueNumber)
      : Value(std::move(valueName)), number(valueNumber) {}
  void Accept(Visitor& visitor) const override;
  std::uint32_t number = 0;
};

// The number is the four stored bytes read in platform order, not byte-swapped.
class RegDwordBigEndianValue : public Value {
 public:
  RegDwordBigEndianValue() = default;
  RegDwordBigEndianValue(std::wstring valueName, std::uint32_t valueNumber)
      : Value(std::move(valueName)), number(valueNumber) {}
  void Accept(Visitor& visitor) const override;
  std::uint32_t number = 0;
};

// Orders values by name, code unit by code unit (case-sensitive).
struct ValueNameLess {
  bool operator()(const std::unique_ptr<Value>& a, const std::unique_ptr<Value>& b) const { return a->name < b->name; }
  bool operator()(const std::unique_ptr<Value>& a, std::wstring_view b) const { return a->name < b; }
  bool operator()(std::wstring_view a, const std::unique_ptr<Value>& b) const { return a < b->name; }
};

// Keys may be nested this deep below their root, far deeper than any panel's registry goes. The
// tree comes from files and from other panels: bounding its depth bounds every walk over it.
constexpr std::size_t kMaxKeyDepth = 512;

class Key {
 public:
  explicit Key(std::wstring keyName) : name(std::move(keyName)) {}
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // Takes the sub-keys apart level by level, so no depth of nesting can exhaust the stack.
  ~Key();

  // Inserts the key in name order; when a sub-key of that name exists, the new key is dropped and
  // the existing one returned with false. A key that would lie deeper than kMaxKeyDepth below its
  // root throws RegistryTreeException "Registry keys nested too deeply".
  std::pair<Key*, bool> AddSubKey(std::unique_ptr<Key> key);
  // Adds the value unless one of that name exists (the first value of a name wins).
  void AddValue(std::unique_ptr<Value> value);
  // Adds the value in name order even when one of that name exists (after the existing ones).
  void AppendValue(std::unique_ptr<Value> value);
  void AddRawValue(const std::wstring& valueName, const std::uint8_t* data, std::size_t size, ce::DWORD type);

  Key* FindSubKey(std::wstring_view keyName) const;
  const Value* FindValue(std::wstring_view valueName) const;
  // No value and no sub-key.
  bool IsEmpty() const { return subKeys.empty() && values.empty(); }

  std::wstring name;
  std::vector<std::unique_ptr<Key>> subKeys;  // sorted by name
  std::vector<std::unique_ptr<Value>> values;  // sorted by name (ValueNameLess)

 private:
  std::size_t depth_ = 0;  // below the key it was built under (a root: 0)
};

class RegistryTree {
 public:
  RegistryTree();
  RegistryTree(const RegistryTree&) = delete;
  RegistryTree& operator=(const RegistryTree&) = delete;

  // HKEY_CLASSES_ROOT .. HKEY_USERS; any other handle throws "Unexpected root key given".
  Key& GetRootKey(ce::HKEY root);
  const Key& GetRootKey(ce::HKEY root) const;
  // Walks the backslash-separated path, creating keys as needed; stops at the first empty element.
  Key& GetOrCreateKey(ce::HKEY root, std::wstring_view path);
  void AddValue(ce::HKEY root, std::wstring_view path, const std::wstring& valueName, const std::uint8_t* data,
                std::size_t size, ce::DWORD type);

  // The four roots in handle order.
  const std::array<std::unique_ptr<Key>, 4>& RootKeys() const { return roots_; }
  // No key and no value under any root.
  bool IsEmpty() const;

 private:
  std::array<std::unique_ptr<Key>, 4> roots_;
};

// Double dispatch over keys and values. Every value operation does nothing by default; VisitKey
// walks sub-keys and then values, VisitTree the four roots.
class Visitor {
 public:
  virtual void VisitSz(const RegSzValue& value);
  virtual void VisitUnsupported(const Value& value);
  virtual void VisitMultiSz(const RegMultiSzValue& value);
  virtual void VisitExpandSz(const RegExpandSzValue& value);
  virtual void VisitDwordBigEndian(const RegDwordBigEndianValue& value);
  virtual void VisitDwordLittleEndian(const RegDwordLittleEndianValue& value);
  virtual void VisitBinary(const RegBinaryValue& value);
  virtual void VisitKey(const Key& key);
  virtual void VisitTree(const RegistryTree& tree);
  virtual ~Visitor() = default;
};

void VisitSubKeys(Visitor& visitor, const std::vector<std::unique_ptr<Key>>& keys);
void VisitValues(Visitor& visitor, const std::vector<std::unique_ptr<Value>>& values);

// UTF-16LE registry data as text: size / 2 units, cut at the first NUL.
std::wstring TextFromBytes(const std::uint8_t* data, std::size_t size);

std::unique_ptr<Value> MakeSzValue(const std::uint8_t* data, std::size_t size);
std::unique_ptr<Value> MakeExpandSzValue(const std::uint8_t* data, std::size_t size);
// A value object from raw registry data. DWORD data shorter than four bytes is zero-extended.
// Types without a class throw RegistryException "Invalid datatype given".
std::unique_ptr<Value> MakeValue(const std::wstring& valueName, const std::uint8_t* data, std::size_t size,
                                 ce::DWORD type);

// Two-way table of the root-key names and handles; unknown ones throw "handle not found".
class RootKeyNames {
 public:
  static const RootKeyNames& Instance();
  ce::HKEY GetHandle(std::wstring_view name) const;
  const std::wstring& GetName(ce::HKEY handle) const;

 private:
  RootKeyNames();
  std::array<std::pair<std::wstring, ce::HKEY>, 4> entries_;
};

}  // namespace OrvaUtils::Registry
