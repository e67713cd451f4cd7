/*
 * Saves and restores registry data per component through a zip archive. RegistryBackup builds an
 * in-memory tree from live keys, values and .reg files between BeginComponent and EndComponent and
 * writes it as REGISTRY\<name>.reg. RegistryRestore loads that entry at BeginComponent, lets the
 * caller remove values with KeepAside or skip paths through a black list, checks the tree against
 * the component's area, and writes it to the live registry with one of two visitors. Each class
 * refuses the other's operations by throwing. The visitors keep the key currently open, and the
 * filtered one its path, as state while they descend.
 */
#include "repository/Registry.h"

#include <algorithm>
#include <string_view>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"
#include "Support.h"
#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace repository {

namespace Reg = OrvaUtils::Registry;

namespace {

[[noreturn]] void NotAllowed() { throw ResourceException(L"Operation not allowed"); }

struct KeyPath {
  ce::HKEY root;
  std::wstring sub;
};

// The part before the first backslash names the root key and the rest is the subkey path below it.
KeyPath SplitKeyPath(const std::wstring& keyPath) {
  std::wstring rootName, sub;
  OrvaUtils::SplitFirst(keyPath, L'\\', rootName, sub);
  return {Reg::RootKeyNames::Instance().GetHandle(rootName), sub};
}

// A key the visitor created or opened, closed also when a write fails.
ce::UniqueKey CreatedKey(ce::HKEY parent, const std::wstring& name) {
  ce::HKEY key = nullptr;
  Reg::CreateKey(key, parent, name, 0);
  return ce::UniqueKey(key);
}

// One value into the scratch buffer, grown once when the system asks for more.
void QueryInto(std::vector<std::uint8_t>& buffer, ce::HKEY key, const std::wstring& name, ce::DWORD& size,
               ce::DWORD& type) {
  // The call is repeated once with the buffer grown to the size the system reported; any other
  // failure, or a second failure, throws.
  size = static_cast<ce::DWORD>(buffer.size());
  ce::LONG rc = ce::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.data(), &size);
  if (rc == static_cast<ce::LONG>(ce::ERROR_MORE_DATA)) {
    buffer.resize(size);
    rc = ce::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer.data(), &size);
  }
  if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS))
    throw ResourceException(L"Cannot query the given registry value");
}

}  // namespace

// ---- Backup ----------------------------------------------------------------------------------------

RegistryBackup::RegistryBackup(zip::ZipWriter& writer) : writer_(writer) {}

void RegistryBackup::BeginComponent(const std::wstring& name) {
  // Starts a fresh tree, discarding anything left over from a component that was not ended.
  fileName_ = name + L".reg";
  tree_ = std::make_unique<Reg::RegistryTree>();
}

void RegistryBackup::EndComponent() {
  // The tree is moved out, so later Add calls throw until the next BeginComponent. An empty tree
  // writes no entry, which RegistryRestore reads as the component having no registry data.
  std::unique_ptr<Reg::RegistryTree> tree = std::move(tree_);
  if (!tree || tree->IsEmpty()) return;
  // Formatted in memory and added at once: nothing is left in the working folder.
  std::string bytes = Reg::FormatRegFile(*tree);
  writer_.AddBuffer(L"REGISTRY\\" + fileName_, bytes.data(), bytes.size());
}

Reg::RegistryTree& RegistryBackup::RequireTree() {
  if (!tree_) throw ResourceException(L"Operation not allowed");
  return *tree_;
}

void RegistryBackup::CopyKey(ce::HKEY live, Reg::Key& target) {
  // Values are listed by index until the system reports no more items; data_ is reused as scratch
  // for every value.
  for (ce::DWORD index = 0;; ++index) {
    wchar_t name[260];
    ce::DWORD length = 260;
    ce::LONG rc = ce::RegEnumValueW(live, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == static_cast<ce::LONG>(ce::ERROR_NO_MORE_ITEMS)) break;
    if (rc != static_cast<ce::LONG>(ce::ERROR_SUCCESS)) throw ResourceException(L"Error while iterating subvalues");
    std::wstring valueName(name, length);
    ce::DWORD size = 0, type = 0;
    QueryInto(data_, live, valueName, size, type);
    target.AddRawValue(valueName, data_.data(), size, type);
  }
  Reg::SubKeyEnumerator subKeys(live);
  while (subKeys.HasNext()) {
    std::wstring name = subKeys.Next();
    // Each live subkey becomes a child of the target key and is copied recursively.
    Reg::Key* child = target.AddSubKey(std::make_unique<Reg::Key>(name)).first;
    Reg::KeyHandle sub(live, name);
    CopyKey(sub, *child);
  }
}

void RegistryBackup::AddKey(const std::wstring& keyPath) {
  Reg::RegistryTree& tree = RequireTree();
  KeyPath path = SplitKeyPath(keyPath);
  Reg::KeyHandle live(path.root, path.sub);
  // The live key must open; its values and subkeys are copied into the tree at the same path.
  CopyKey(live, tree.GetOrCreateKey(path.root, path.sub));
}

void RegistryBackup::AddValue(const std::wstring& keyPath, const std::wstring& valueName) {
  Reg::RegistryTree& tree = RequireTree();
  KeyPath path = SplitKeyPath(keyPath);
  Reg::KeyHandle live(path.root, path.sub);
  ce::DWORD size = 0, type = 0;
  QueryInto(data_, live, valueName, size, type);
  tree.GetOrCreateKey(path.root, path.sub).AddRawValue(valueName, data_.data(), size, type);
}

bool RegistryBackup::AddValueIfExists(const std::wstring& keyPath, const std::wstring& valueName) {
  KeyPath path = SplitKeyPath(keyPath);
  // Returns false without touching the tree when the value is absent.
  if (!Reg::ValueExists(path.root, path.sub, valueName)) return false;
  AddValue(keyPath, valueName);
  return true;
}

bool RegistryBackup::AddKeyIfExists(const std::wstring& keyPath) {
  KeyPath path = SplitKeyPath(keyPath);
  if (!Reg::KeyExists(path.root, path.sub)) return false;
  AddKey(keyPath);
  return true;
}

void RegistryBackup::SetValue(const std::wstring& keyPath, std::unique_ptr<Reg::Value> value) {
  Reg::RegistryTree& tree = RequireTree();
  KeyPath path = SplitKeyPath(keyPath);
  Reg::Key& key = tree.GetOrCreateKey(path.root, path.sub);
  // The component's value takes the place of one of the same name.
  std::erase_if(key.values, [&](const std::unique_ptr<Reg::Value>& v) { return v->name == value->name; });
  key.AddValue(std::move(value));
}

void RegistryBackup::AddRegFile(const std::wstring& path) {
  Reg::RegistryTree& tree = RequireTree();
  if (!detail::Fs().FileExists(path)) throw ResourceException(L"Non existing reg file given");
  Reg::LoadRegFile(tree, path);
}

// A backup refuses every restore operation.
void RegistryBackup::RestoreAll() { NotAllowed(); }
void RegistryBackup::RestoreKey() { NotAllowed(); }
void RegistryBackup::RestoreValue() { NotAllowed(); }
void RegistryBackup::RestoreAllButBlackList() { NotAllowed(); }
void RegistryBackup::AddToBlackList(const std::wstring&, const std::wstring&) { NotAllowed(); }

// ---- Restore ---------------------------------------------------------------------------------------

RegistryRestore::RegistryRestore(zip::ZipReader& reader) : reader_(reader) {}

void RegistryRestore::BeginComponent(const std::wstring& name) {
  component_ = name;
  area_ = nullptr;
  fileName_ = name + L".reg";
  // A fresh tree is made before reading, so a component with no entry keeps an empty tree and
  // RestoreAll then writes nothing, area or not.
  tree_ = std::make_unique<Reg::RegistryTree>();
  std::vector<std::uint8_t> bytes;
  try {
    reader_.ReadToBuffer(bytes, L"REGISTRY\\" + fileName_, kMaxRegFileSize);
  } catch (const zip::FileNotFoundException&) {
    return;  // the component stored no registry data
  }
  // A damaged entry fails above; malformed text fails here, with the reader's error.
  try {
    Reg::LoadRegBytes(*tree_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  } catch (const OrvaUtils::Exception&) {
    // The reader's own exceptions pass unchanged; any other standard exception becomes a
    // ResourceException.
    throw;
  } catch (const std::exception&) {
    throw ResourceException(L"Bad registry file in repository");
  }
}

void RegistryRestore::EndComponent() {
  // Clears the black list and kept-aside values so they do not carry over to the next component.
  tree_.reset();
  blackList_.clear();
  keptAside_.clear();
  area_ = nullptr;
}

void RegistryRestore::KeepAside(const std::wstring& keyPath, const std::wstring& valueName) {
  Reg::RegistryTree& tree = RequireTree();
  // The path as the tree's own names make it (the plan took it from this tree).
  std::size_t start = keyPath.find(L'\\');
  // Names are compared exactly. A missing key pushes a null and stops the walk, and then nothing
  // is removed.
  std::vector<Reg::Key*> chain;  // the root, then each key on the way
  for (const auto& root : tree.RootKeys())
    if (root->name == keyPath.substr(0, start)) chain.push_back(root.get());
  while (!chain.empty() && chain.back() != nullptr && start != std::wstring::npos) {
    const std::size_t end = keyPath.find(L'\\', start + 1);
    const std::wstring name = keyPath.substr(start + 1, end == std::wstring::npos ? std::wstring::npos : end - start - 1);
    Reg::Key* next = nullptr;
    for (const auto& sub : chain.back()->subKeys)
      if (sub->name == name) next = sub.get();
    chain.push_back(next);
    start = end;
  }
  // A value directly on a root key is never removed.
  if (chain.size() < 2 || chain.back() == nullptr) return;
  std::erase_if(chain.back()->values, [&](const std::unique_ptr<Reg::Value>& v) { return v->name == valueName; });
  keptAside_.emplace_back(keyPath, valueName);
  // A key left with nothing in it would be made for nothing, outside the area: it goes too.
  for (std::size_t i = chain.size() - 1; i > 0 && chain[i]->IsEmpty(); --i) {
    Reg::Key* emptied = chain[i];
    std::erase_if(chain[i - 1]->subKeys, [&](const std::unique_ptr<Reg::Key>& k) { return k.get() == emptied; });
  }
}

// Root keys are flushed once, after all components are done.
void RegistryRestore::EndRepository() { Reg::FlushRootKeys(); }

Reg::RegistryTree& RegistryRestore::RequireTree() {
  if (!tree_) throw ResourceException(L"Operation not allowed");
  return *tree_;
}

const Reg::RegistryTree& RegistryRestore::TreeInArea() {
  const Reg::RegistryTree& tree = RequireTree();
  if (area_ == nullptr) {
    // Without a declared area only an empty tree may be restored.
    if (tree.IsEmpty()) return tree;
    throw ResourceException(L"No area declared for " + component_);
  }
  if (std::optional<std::wstring> outside = area_->FindOutside(tree))
    throw ResourceException(L"Registry content outside the area of " + component_ + L": " + *outside);
  return tree;
}

void RegistryRestore::RestoreAll() {
  RestoreAllVisitor visitor;
  visitor.VisitTree(TreeInArea());
}

void RegistryRestore::RestoreAllButBlackList() {
  RestoreNotInBlackListVisitor visitor(blackList_);
  visitor.VisitTree(TreeInArea());
}

void RegistryRestore::AddToBlackList(const std::wstring& keyPath, const std::wstring& name) {
  // Keys and values share the form key path, backslash, name: ("HKEY_LOCAL_MACHINE\\A", "B") skips
  // a key or a value named B under A.
  blackList_.insert(keyPath + L"\\" + name);
}

void RegistryRestore::RestoreKey() { throw ResourceException(L"Operation not implemented"); }
void RegistryRestore::RestoreValue() { throw ResourceException(L"Operation not implemented"); }
void RegistryRestore::AddValue(const std::wstring&, const std::wstring&) { NotAllowed(); }
void RegistryRestore::AddKey(const std::wstring&) { NotAllowed(); }
bool RegistryRestore::AddValueIfExists(const std::wstring&, const std::wstring&) { NotAllowed(); }
bool RegistryRestore::AddKeyIfExists(const std::wstring&) { NotAllowed(); }
void RegistryRestore::SetValue(const std::wstring&, std::unique_ptr<Reg::Value>) { NotAllowed(); }
void RegistryRestore::AddRegFile(const std::wstring&) { NotAllowed(); }

// ---- Visitors --------------------------------------------------------------------------------------

void RestoreAllVisitor::VisitTree(const Reg::RegistryTree& tree) {
  // Values directly under a root are not written.
  for (const auto& root : tree.RootKeys()) {
    // Each root's subkeys are opened below the live handle named by the root.
    current_ = Reg::RootKeyNames::Instance().GetHandle(root->name);
    for (const auto& key : root->subKeys) VisitKey(*key);
  }
}

void RestoreAllVisitor::VisitKey(const Reg::Key& key) {
  // The key is created or opened and made current for its values and subkeys; the previous handle
  // comes back on exit, even after an exception.
  ce::UniqueKey created = CreatedKey(current_, key.name);
  ce::HKEY parent = current_;
  current_ = created.get();
  try {
    Reg::VisitValues(*this, key.values);
    for (const auto& sub : key.subKeys) VisitKey(*sub);
  } catch (...) {
    current_ = parent;
    throw;
  }
  current_ = parent;
}

// Every value visit writes to the key that is current at that moment.
void RestoreAllVisitor::VisitSz(const Reg::RegSzValue& v) { Reg::SetString(current_, v.name, v.text); }
void RestoreAllVisitor::VisitExpandSz(const Reg::RegExpandSzValue& v) { Reg::SetExpandString(current_, v.name, v.text); }
void RestoreAllVisitor::VisitMultiSz(const Reg::RegMultiSzValue& v) { Reg::SetMultiString(current_, v.name, v.strings); }
void RestoreAllVisitor::VisitDwordLittleEndian(const Reg::RegDwordLittleEndianValue& v) {
  Reg::SetDwordLittleEndian(current_, v.name, v.number);
}
void RestoreAllVisitor::VisitDwordBigEndian(const Reg::RegDwordBigEndianValue& v) {
  Reg::SetDwordBigEndian(current_, v.name, v.number);
}
void RestoreAllVisitor::VisitBinary(const Reg::RegBinaryValue& v) { Reg::SetBinary(current_, v.name, v.bytes); }
void RestoreAllVisitor::VisitUnsupported(const Reg::Value& v) { Reg::SetUnsupported(current_, v.name); }

// The lookup is exact and case-sensitive.
bool RestoreNotInBlackListVisitor::Listed(const std::wstring& name) const { return blackList_.count(name) != 0; }

void RestoreNotInBlackListVisitor::VisitTree(const Reg::RegistryTree& tree) {
  for (const auto& root : tree.RootKeys()) {
    // A listed root name skips that whole root.
    if (Listed(root->name)) continue;
    current_ = Reg::RootKeyNames::Instance().GetHandle(root->name);
    path_ = root->name;
    VisitSubKeysFiltered(*root);
  }
}

void RestoreNotInBlackListVisitor::VisitSubKeysFiltered(const Reg::Key& key) {
  for (const auto& sub : key.subKeys)
    if (!Listed(path_ + L"\\" + sub->name)) VisitKey(*sub);
}

void RestoreNotInBlackListVisitor::VisitKey(const Reg::Key& key) {
  ce::UniqueKey created = CreatedKey(current_, key.name);
  ce::HKEY parent = current_;
  std::wstring parentPath = path_;
  current_ = created.get();
  // path_ grows in the black list's form so listed keys and values below it can be matched.
  path_ += L"\\" + key.name;
  try {
    for (const auto& value : key.values)
      if (!Listed(path_ + L"\\" + value->name)) value->Accept(*this);
    VisitSubKeysFiltered(key);
  } catch (...) {
    current_ = parent;
    path_ = parentPath;
    throw;
  }
  current_ = parent;
  path_ = parentPath;
}

}  // namespace repository
