/*
 * Holds registry data in memory as four root Keys. Each Key owns its sub-keys and values through
 * unique_ptr, in vectors kept sorted by name. MakeValue builds typed values from raw type-tagged
 * bytes, and lookups and insertions binary-search the sorted vectors. Visitor walks the tree,
 * reaching each value's typed handler through that value's Accept. RootKeyNames maps the four root
 * handles to their names and back.
 */
#include "OrvaUtils/RegistryTree.h"

#include <algorithm>
#include <cstring>

#include "OrvaUtils/StringUtils.h"

namespace OrvaUtils::Registry {

namespace {

constexpr std::uintptr_t kFirstRoot = 0x80000000u;

// Accepts only kFirstRoot through kFirstRoot + 3, which become indices 0 to 3 into roots_; any
// other handle throws.
int RootIndex(ce::HKEY root) {
  const auto value = reinterpret_cast<std::uintptr_t>(root);
  if (value < kFirstRoot || value > kFirstRoot + 3) throw RegistryTreeException(L"Unexpected root key given");
  return static_cast<int>(value - kFirstRoot);
}

// Compares against a bare name, so a lookup needs no temporary Key.
bool KeyNameLess(const std::unique_ptr<Key>& a, std::wstring_view b) { return a->name < b; }

}  // namespace

// Each Accept calls the Visitor overload for its own type, which is how VisitValues reaches typed
// handlers through a Value pointer.
void RegSzValue::Accept(Visitor& visitor) const { visitor.VisitSz(*this); }
void RegExpandSzValue::Accept(Visitor& visitor) const { visitor.VisitExpandSz(*this); }
void RegMultiSzValue::Accept(Visitor& visitor) const { visitor.VisitMultiSz(*this); }
void RegBinaryValue::Accept(Visitor& visitor) const { visitor.VisitBinary(*this); }
void RegDwordLittleEndianValue::Accept(Visitor& visitor) const { visitor.VisitDwordLittleEndian(*this); }
void RegDwordBigEndianValue::Accept(Visitor& visitor) const { visitor.VisitDwordBigEndian(*this); }

// Children are moved into a work list and detached before each key is freed, so a deeply nested
// tree is destroyed without recursion per level.
Key::~Key() {
  std::vector<std::unique_ptr<Key>> pending = std::move(subKeys);
  while (!pending.empty()) {
    std::unique_ptr<Key> key = std::move(pending.back());
    pending.pop_back();
    for (auto& sub : key->subKeys) pending.push_back(std::move(sub));
    key->subKeys.clear();
  }
}

// If the name is already present, returns the existing sub-key with false and destroys the key
// passed in. A new key gets its parent's depth plus one and throws beyond kMaxKeyDepth.
std::pair<Key*, bool> Key::AddSubKey(std::unique_ptr<Key> key) {
  auto it = std::lower_bound(subKeys.begin(), subKeys.end(), std::wstring_view(key->name), KeyNameLess);
  if (it != subKeys.end() && (*it)->name == key->name) return {it->get(), false};
  if (depth_ >= kMaxKeyDepth) throw RegistryTreeException(L"Registry keys nested too deeply");
  key->depth_ = depth_ + 1;
  Key* added = key.get();
  subKeys.insert(it, std::move(key));
  return {added, true};
}

// A value whose name is already present is dropped, so the first one added wins.
void Key::AddValue(std::unique_ptr<Value> value) {
  auto it = std::lower_bound(values.begin(), values.end(), std::wstring_view(value->name), ValueNameLess{});
  if (it != values.end() && (*it)->name == value->name) return;
  values.insert(it, std::move(value));
}

void Key::AppendValue(std::unique_ptr<Value> value) {
  // Fast path for input that is already in order, as the writer produces it.
  if (values.empty() || !(value->name < values.back()->name)) {
    values.push_back(std::move(value));
    return;
  }
  // upper_bound places an out-of-order value after any equal names; unlike AddValue, this keeps a
  // duplicate name.
  auto it = std::upper_bound(values.begin(), values.end(), std::wstring_view(value->name), ValueNameLess{});
  values.insert(it, std::move(value));
}

void Key::AddRawValue(const std::wstring& valueName, const std::uint8_t* data, std::size_t size, ce::DWORD type) {
  AddValue(MakeValue(valueName, data, size, type));
}

Key* Key::FindSubKey(std::wstring_view keyName) const {
  auto it = std::lower_bound(subKeys.begin(), subKeys.end(), keyName, KeyNameLess);
  return (it != subKeys.end() && (*it)->name == keyName) ? it->get() : nullptr;
}

const Value* Key::FindValue(std::wstring_view valueName) const {
  auto it = std::lower_bound(values.begin(), values.end(), valueName, ValueNameLess{});
  return (it != values.end() && (*it)->name == valueName) ? it->get() : nullptr;
}

RegistryTree::RegistryTree() {
  const auto& names = RootKeyNames::Instance();
  for (int i = 0; i < 4; ++i) {
    roots_[i] = std::make_unique<Key>(names.GetName(reinterpret_cast<ce::HKEY>(kFirstRoot + i)));
  }
}

Key& RegistryTree::GetRootKey(ce::HKEY root) { return *roots_[RootIndex(root)]; }
const Key& RegistryTree::GetRootKey(ce::HKEY root) const { return *roots_[RootIndex(root)]; }

// Walks or creates one key per backslash-separated name and stops at the first empty name. A\B
// reaches B under A, \A returns the root itself, and A, two backslashes, B stops at A.
Key& RegistryTree::GetOrCreateKey(ce::HKEY root, std::wstring_view path) {
  Key* current = &GetRootKey(root);
  while (!path.empty()) {
    const auto pos = path.find(L'\\');
    const std::wstring_view head = path.substr(0, pos);
    if (head.empty()) break;
    Key* existing = current->FindSubKey(head);
    // Looks the name up first so a new Key is allocated only when none exists.
    current = existing ? existing : current->AddSubKey(std::make_unique<Key>(std::wstring(head))).first;
    path = pos == std::wstring_view::npos ? std::wstring_view() : path.substr(pos + 1);
  }
  return *current;
}

void RegistryTree::AddValue(ce::HKEY root, std::wstring_view path, const std::wstring& valueName,
                            const std::uint8_t* data, std::size_t size, ce::DWORD type) {
  GetOrCreateKey(root, path).AddRawValue(valueName, data, size, type);
}

bool RegistryTree::IsEmpty() const {
  return std::all_of(roots_.begin(), roots_.end(), [](const auto& root) { return root->IsEmpty(); });
}

// These default handlers do nothing, so a subclass overrides only the kinds of value it handles.
void Visitor::VisitSz(const RegSzValue&) {}
void Visitor::VisitUnsupported(const Value&) {}
void Visitor::VisitMultiSz(const RegMultiSzValue&) {}
void Visitor::VisitExpandSz(const RegExpandSzValue&) {}
void Visitor::VisitDwordBigEndian(const RegDwordBigEndianValue&) {}
void Visitor::VisitDwordLittleEndian(const RegDwordLittleEndianValue&) {}
void Visitor::VisitBinary(const RegBinaryValue&) {}

// Visits sub-keys before values, the reverse of ToRegfileVisitor's order.
void Visitor::VisitKey(const Key& key) {
  VisitSubKeys(*this, key.subKeys);
  VisitValues(*this, key.values);
}

void Visitor::VisitTree(const RegistryTree& tree) {
  for (const auto& root : tree.RootKeys()) VisitKey(*root);
}

void VisitSubKeys(Visitor& visitor, const std::vector<std::unique_ptr<Key>>& keys) {
  for (const auto& key : keys) visitor.VisitKey(*key);
}

void VisitValues(Visitor& visitor, const std::vector<std::unique_ptr<Value>>& values) {
  for (const auto& value : values) value->Accept(visitor);
}

// Reads whole 16-bit units up to the first zero unit and ignores an odd last byte. For the bytes
// 41 00 00 00 42 00, units starts at 3 and stops at 1.
std::wstring TextFromBytes(const std::uint8_t* data, std::size_t size) {
  std::size_t units = size / 2;
  for (std::size_t i = 0; i < units; ++i) {
    if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
      units = i;
      break;
    }
  }
  return FromUtf16Le(data, units);
}

std::unique_ptr<Value> MakeSzValue(const std::uint8_t* data, std::size_t size) {
  auto value = std::make_unique<RegSzValue>();
  value->text = TextFromBytes(data, size);
  return value;
}

std::unique_ptr<Value> MakeExpandSzValue(const std::uint8_t* data, std::size_t size) {
  auto value = std::make_unique<RegExpandSzValue>();
  value->text = TextFromBytes(data, size);
  return value;
}

namespace {
// Reads up to four bytes, low byte first, and pads missing bytes with zero, so {0x34, 0x12} gives
// 0x1234; bytes past the fourth are ignored. Both dword kinds use it.
std::uint32_t DwordFromBytes(const std::uint8_t* data, std::size_t size) {
  std::uint8_t bytes[4] = {0, 0, 0, 0};
  if (size > 0) std::memcpy(bytes, data, std::min<std::size_t>(size, 4));
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}
}  // namespace

// The factories build unnamed values, and the name is set once after the switch. Any type not
// listed throws before a value is returned.
std::unique_ptr<Value> MakeValue(const std::wstring& valueName, const std::uint8_t* data, std::size_t size,
                                 ce::DWORD type) {
  std::unique_ptr<Value> value;
  switch (type) {
    case ce::REG_SZ:
      value = MakeSzValue(data, size);
      break;
    case ce::REG_EXPAND_SZ:
      value = MakeExpandSzValue(data, size);
      break;
    case ce::REG_BINARY:
      value = std::make_unique<RegBinaryValue>(std::wstring(), std::vector<std::uint8_t>(data, data + size));
      break;
    case ce::REG_DWORD:
      value = std::make_unique<RegDwordLittleEndianValue>(std::wstring(), DwordFromBytes(data, size));
      break;
    case ce::REG_DWORD_BIG_ENDIAN:
      value = std::make_unique<RegDwordBigEndianValue>(std::wstring(), DwordFromBytes(data, size));
      break;
    case ce::REG_MULTI_SZ: {
      auto multi = std::make_unique<RegMultiSzValue>();
      // Converts all size / 2 units without the cut at the first zero unit that TextFromBytes
      // makes, so SplitMultiString sees the whole list.
      const std::wstring units = FromUtf16Le(data, size / 2);
      SplitMultiString(units.data(), units.size(), multi->strings);
      value = std::move(multi);
      break;
    }
    default:
      throw RegistryException(L"Invalid datatype given");
  }
  value->name = valueName;
  return value;
}

RootKeyNames::RootKeyNames()
    : entries_{{{L"HKEY_CLASSES_ROOT", ce::HKEY_CLASSES_ROOT},
                {L"HKEY_CURRENT_USER", ce::HKEY_CURRENT_USER},
                {L"HKEY_LOCAL_MACHINE", ce::HKEY_LOCAL_MACHINE},
                {L"HKEY_USERS", ce::HKEY_USERS}}} {}

// A function-local static, built on the first call, so the references GetName returns stay valid
// for the rest of the program.
const RootKeyNames& RootKeyNames::Instance() {
  static const RootKeyNames instance;
  return instance;
}

// Searches the four entries in turn with an exact, case-sensitive match; an unknown name throws.
ce::HKEY RootKeyNames::GetHandle(std::wstring_view name) const {
  for (const auto& [entryName, handle] : entries_) {
    if (entryName == name) return handle;
  }
  throw RegistryException(L"handle not found");
}

const std::wstring& RootKeyNames::GetName(ce::HKEY handle) const {
  for (const auto& [entryName, entryHandle] : entries_) {
    if (entryHandle == handle) return entryName;
  }
  throw RegistryException(L"handle not found");
}

}  // namespace OrvaUtils::Registry
