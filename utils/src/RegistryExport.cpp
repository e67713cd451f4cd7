#include "OrvaUtils/RegistryExport.h"

#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/ext.h"

namespace OrvaUtils::Registry {

namespace {

constexpr ce::DWORD kMaxValueName = 16384;
constexpr ce::DWORD kMaxKeyName = 256;

// Copies one open live key into a tree key. Unlike the bounded enumerators, every name is taken,
// and an enumeration that ends with anything but "no more items" is an error, so nothing is left
// out silently.
void CopyKey(Key& target, ce::HKEY key, const std::wstring& displayPath) {
  std::vector<std::uint8_t> buffer(256);
  std::vector<wchar_t> name(kMaxValueName + 1);
  for (ce::DWORD index = 0;; ++index) {
    ce::DWORD length = kMaxValueName + 1;
    const ce::LONG result = ce::RegEnumValueW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<ce::LONG>(ce::ERROR_NO_MORE_ITEMS)) break;
    if (result != ce::ERROR_SUCCESS) throw RegistryException(L"Cannot enumerate the values of '" + displayPath + L"'");
    const std::wstring valueName(name.data(), length);
    try {
      target.AddValue(ReadValue(buffer, key, valueName));
    } catch (const RegistryException& e) {
      throw RegistryException(L"Cannot export value '" + valueName + L"' of '" + displayPath + L"': " + e.GetMessage());
    }
  }
  std::vector<std::wstring> subKeys;
  for (ce::DWORD index = 0;; ++index) {
    ce::DWORD length = kMaxKeyName;
    const ce::LONG result =
        ce::RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == static_cast<ce::LONG>(ce::ERROR_NO_MORE_ITEMS)) break;
    if (result != ce::ERROR_SUCCESS) throw RegistryException(L"Cannot enumerate the sub-keys of '" + displayPath + L"'");
    subKeys.emplace_back(name.data(), length);
  }
  for (const auto& subKeyName : subKeys) {
    KeyHandle sub(key, subKeyName);
    Key* child = target.AddSubKey(std::make_unique<Key>(subKeyName)).first;
    CopyKey(*child, sub, displayPath + L"\\" + subKeyName);
  }
}

class LiveWriter : public Visitor {
 public:
  void VisitSz(const RegSzValue& v) override { SetString(current_, v.name, v.text); }
  void VisitUnsupported(const Value& v) override { SetUnsupported(current_, v.name); }
  void VisitMultiSz(const RegMultiSzValue& v) override { SetMultiString(current_, v.name, v.strings); }
  void VisitExpandSz(const RegExpandSzValue& v) override { SetExpandString(current_, v.name, v.text); }
  void VisitDwordBigEndian(const RegDwordBigEndianValue& v) override { SetDwordBigEndian(current_, v.name, v.number); }
  void VisitDwordLittleEndian(const RegDwordLittleEndianValue& v) override { SetDword(current_, v.name, v.number); }
  void VisitBinary(const RegBinaryValue& v) override { SetBinary(current_, v.name, v.bytes); }

  void VisitKey(const Key& key) override {
    KeyHandle handle(current_, key.name, ce::REG_OPTION_NON_VOLATILE);
    const ce::HKEY parent = current_;
    current_ = handle;
    VisitValues(*this, key.values);
    VisitSubKeys(*this, key.subKeys);
    current_ = parent;
  }

  void VisitTree(const RegistryTree& tree) override {
    for (const auto& root : tree.RootKeys()) {
      current_ = RootKeyNames::Instance().GetHandle(root->name);
      VisitValues(*this, root->values);
      VisitSubKeys(*this, root->subKeys);
    }
  }

 private:
  ce::HKEY current_ = nullptr;
};

}  // namespace

void CopyLiveKey(RegistryTree& tree, ce::HKEY root, const std::wstring& path) {
  Key& target = tree.GetOrCreateKey(root, path);
  const std::wstring displayPath = RootKeyNames::Instance().GetName(root) + (path.empty() ? L"" : L"\\" + path);
  if (path.empty()) {
    CopyKey(target, root, displayPath);
  } else {
    KeyHandle key(root, path);
    CopyKey(target, key, displayPath);
  }
}

std::string ExportRegistry(const std::wstring& keyPath) {
  RegistryTree tree;
  if (keyPath.empty()) {
    for (ce::HKEY root : {ce::HKEY_CLASSES_ROOT, ce::HKEY_CURRENT_USER, ce::HKEY_LOCAL_MACHINE, ce::HKEY_USERS}) {
      CopyLiveKey(tree, root, L"");
    }
  } else {
    std::wstring rootName, path;
    SplitFirst(keyPath, L'\\', rootName, path);
    CopyLiveKey(tree, RootKeyNames::Instance().GetHandle(rootName), path);
  }
  return FormatRegFile(tree, RegFileOptions{true, true});
}

void WriteTreeToRegistry(const RegistryTree& tree) {
  // The whole tree is one transaction of the store instead of one per value.
  ce::ext::BeginRegistryWrites();
  try {
    LiveWriter writer;
    writer.VisitTree(tree);
  } catch (...) {
    ce::ext::EndRegistryWrites();
    throw;
  }
  if (ce::ext::EndRegistryWrites() != ce::ERROR_SUCCESS) throw RegistryException(L"Cannot write the registry");
}

void ImportRegistry(std::string_view regFileBytes) {
  RegistryTree tree;
  LoadRegBytes(tree, regFileBytes);
  WriteTreeToRegistry(tree);
  FlushRootKeys();
}

void ImportRegistryFile(const std::wstring& path) { ImportRegistry(ReadFileBytes(path)); }

}  // namespace OrvaUtils::Registry
