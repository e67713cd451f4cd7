// The registry resource on both sides, and the visitors that write a tree into the live registry.
#pragma once

#include <set>
#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "repository/ComponentRegistry.h"
#include "repository/Resource.h"

namespace zip {
class ZipReader;
class ZipWriter;
}  // namespace zip

namespace repository {

class ComponentArea;

using CaseInsensitiveNameSet = std::set<std::wstring, OrvaUtils::CStringILess>;

class RegistryBackup : public ComponentRegistry, public Resource {
 public:
  explicit RegistryBackup(zip::ZipWriter& writer);

  void BeginRepository() override {}
  void EndRepository() override {}
  void BeginComponent(const std::wstring& name) override;
  // Adds the tree as a .reg entry unless it is empty; the tree is dropped in any case.
  void EndComponent() override;

  void AddValue(const std::wstring& keyPath, const std::wstring& valueName) override;
  void AddKey(const std::wstring& keyPath) override;
  bool AddValueIfExists(const std::wstring& keyPath, const std::wstring& valueName) override;
  bool AddKeyIfExists(const std::wstring& keyPath) override;
  void SetValue(const std::wstring& keyPath, std::unique_ptr<OrvaUtils::Registry::Value> value) override;
  void AddRegFile(const std::wstring& path) override;
  void RestoreAll() override;
  void RestoreKey() override;
  void RestoreValue() override;
  void RestoreAllButBlackList() override;
  void AddToBlackList(const std::wstring& keyPath, const std::wstring& name) override;

  // The current component's tree (none outside a component).
  const OrvaUtils::Registry::RegistryTree* Tree() const { return tree_.get(); }

 private:
  OrvaUtils::Registry::RegistryTree& RequireTree();
  void CopyKey(ce::HKEY live, OrvaUtils::Registry::Key& target);

  zip::ZipWriter& writer_;
  std::wstring fileName_;
  std::vector<std::uint8_t> data_ = std::vector<std::uint8_t>(32);
  std::unique_ptr<OrvaUtils::Registry::RegistryTree> tree_;
};

class RegistryRestore : public ComponentRegistry, public Resource {
 public:
  // Largest .reg entry that is read.
  static constexpr std::uint64_t kMaxRegFileSize = 64u << 20;

  explicit RegistryRestore(zip::ZipReader& reader);

  void BeginRepository() override {}
  // Flushes the four roots.
  void EndRepository() override;
  // Reads "REGISTRY\<name>.reg"; a component without one gets an empty tree.
  void BeginComponent(const std::wstring& name) override;
  void EndComponent() override;

  void AddValue(const std::wstring& keyPath, const std::wstring& valueName) override;
  void AddKey(const std::wstring& keyPath) override;
  bool AddValueIfExists(const std::wstring& keyPath, const std::wstring& valueName) override;
  bool AddKeyIfExists(const std::wstring& keyPath) override;
  void SetValue(const std::wstring& keyPath, std::unique_ptr<OrvaUtils::Registry::Value> value) override;
  void AddRegFile(const std::wstring& path) override;
  void RestoreAll() override;
  void RestoreKey() override;
  void RestoreValue() override;
  void RestoreAllButBlackList() override;
  void AddToBlackList(const std::wstring& keyPath, const std::wstring& name) override;

  const OrvaUtils::Registry::RegistryTree* Tree() const { return tree_.get(); }
  // Leaves the stored value out of the component's tree: nothing restores it.
  void KeepAside(const std::wstring& keyPath, const std::wstring& valueName);
  std::vector<std::pair<std::wstring, std::wstring>> KeptAside() const override { return keptAside_; }
  // The area of the component in progress, until EndComponent. The restores write nothing unless
  // the whole tree lies inside it; without an area they write nothing at all.
  void SetArea(const ComponentArea* area) { area_ = area; }

 private:
  OrvaUtils::Registry::RegistryTree& RequireTree();
  // The tree, once it is known to lie inside the area.
  const OrvaUtils::Registry::RegistryTree& TreeInArea();

  zip::ZipReader& reader_;
  std::wstring component_;
  std::wstring fileName_;
  std::unique_ptr<OrvaUtils::Registry::RegistryTree> tree_;
  CaseInsensitiveNameSet blackList_;
  std::vector<std::pair<std::wstring, std::wstring>> keptAside_;
  const ComponentArea* area_ = nullptr;
};

// Writes every key of the tree (not the values directly under a root) into the live registry.
class RestoreAllVisitor : public OrvaUtils::Registry::Visitor {
 public:
  void VisitTree(const OrvaUtils::Registry::RegistryTree& tree) override;
  void VisitKey(const OrvaUtils::Registry::Key& key) override;
  void VisitSz(const OrvaUtils::Registry::RegSzValue& value) override;
  void VisitExpandSz(const OrvaUtils::Registry::RegExpandSzValue& value) override;
  void VisitMultiSz(const OrvaUtils::Registry::RegMultiSzValue& value) override;
  void VisitDwordLittleEndian(const OrvaUtils::Registry::RegDwordLittleEndianValue& value) override;
  void VisitDwordBigEndian(const OrvaUtils::Registry::RegDwordBigEndianValue& value) override;
  void VisitBinary(const OrvaUtils::Registry::RegBinaryValue& value) override;
  void VisitUnsupported(const OrvaUtils::Registry::Value& value) override;

 protected:
  ce::HKEY current_ = nullptr;
};

// The same, leaving out every root, key and value whose path is in the black list.
class RestoreNotInBlackListVisitor : public RestoreAllVisitor {
 public:
  explicit RestoreNotInBlackListVisitor(const CaseInsensitiveNameSet& blackList) : blackList_(blackList) {}
  void VisitTree(const OrvaUtils::Registry::RegistryTree& tree) override;
  void VisitKey(const OrvaUtils::Registry::Key& key) override;

 private:
  bool Listed(const std::wstring& name) const;
  void VisitSubKeysFiltered(const OrvaUtils::Registry::Key& key);

  const CaseInsensitiveNameSet& blackList_;
  std::wstring path_;
};

}  // namespace repository
