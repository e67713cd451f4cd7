#include "OrvaUtils/RegistryExport.h"

#include <algorithm>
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

// Writes live keys as .reg text while it walks them: a key's values and then its sub-keys, each in
// name order as the tree orders them, so the bytes are those of the tree's file. Only the names of
// one key's values and of the sub-keys along the path are held at once.
class StreamingExport {
 public:
  explicit StreamingExport(const ExportSink& sink) : writer_(sink, RegFileOptions{true, true}) {}

  void Export(const std::wstring& keyPath) {
    writer_.BeginFile();
    if (keyPath.empty()) {
      for (ce::HKEY root : {ce::HKEY_CLASSES_ROOT, ce::HKEY_CURRENT_USER, ce::HKEY_LOCAL_MACHINE, ce::HKEY_USERS})
        ExportRoot(root);
    } else {
      std::wstring rootName, path;
      SplitFirst(keyPath, L'\\', rootName, path);
      const ce::HKEY root = RootKeyNames::Instance().GetHandle(rootName);
      if (path.empty()) {
        ExportRoot(root);
      } else {
        ExportPath(root, path);
      }
    }
    writer_.Flush();
  }

 private:
  void ExportRoot(ce::HKEY root) {
    const std::wstring& name = RootKeyNames::Instance().GetName(root);
    writer_.EnterRoot(name);
    if (const Values values = ReadValues(root, name); !values.empty()) {
      writer_.WriteRootHeader();
      WriteValues(values, name);
    }
    WriteSubKeys(root, name, 0);
    writer_.LeaveKey();
  }

  // A key below a root: the keys on its path are written as headers of their own (the path as
  // given, up to its first empty name), then the key with everything below it.
  void ExportPath(ce::HKEY root, const std::wstring& path) {
    std::vector<std::wstring_view> names;
    for (std::wstring_view rest(path); !rest.empty();) {
      const auto pos = rest.find(L'\\');
      const std::wstring_view head = rest.substr(0, pos);
      if (head.empty()) break;
      if (names.size() >= kMaxKeyDepth) throw RegistryTreeException(L"Registry keys nested too deeply");
      names.push_back(head);
      rest = pos == std::wstring_view::npos ? std::wstring_view() : rest.substr(pos + 1);
    }
    const std::wstring& rootName = RootKeyNames::Instance().GetName(root);
    KeyHandle key(root, path);
    writer_.EnterRoot(rootName);
    for (std::size_t i = 0; i + 1 < names.size(); ++i) writer_.EnterKey(names[i]);
    WriteKey(key, names.empty() ? std::wstring_view() : names.back(), rootName + L"\\" + path, names.size());
    for (std::size_t i = 0; i < names.size(); ++i) writer_.LeaveKey();
  }

  void WriteKey(ce::HKEY key, std::wstring_view name, const std::wstring& displayPath, std::size_t depth) {
    if (depth > kMaxKeyDepth) throw RegistryTreeException(L"Registry keys nested too deeply");
    writer_.EnterKey(name);
    WriteValues(ReadValues(key, displayPath), displayPath);
    WriteSubKeys(key, displayPath, depth);
    writer_.LeaveKey();
  }

  // The values of one key, read in one pass in the store's order and kept packed until they are
  // written in the tree's order (by name).
  struct Values {
    struct Entry {
      std::size_t nameAt, nameLength, dataAt, dataSize;
      ce::DWORD type;
    };
    std::wstring names;
    std::string data;
    std::vector<Entry> entries;

    std::wstring_view Name(const Entry& e) const { return std::wstring_view(names).substr(e.nameAt, e.nameLength); }
    bool empty() const { return entries.empty(); }
  };

  // Unlike the bounded enumerators, every value is taken, and an enumeration that ends with
  // anything but "no more items" is an error, so nothing is left out silently.
  Values ReadValues(ce::HKEY key, const std::wstring& displayPath) {
    Values values;
    for (ce::DWORD index = 0;;) {
      ce::DWORD length = kMaxValueName + 1, type = 0, size = static_cast<ce::DWORD>(buffer_.size());
      const ce::LONG result =
          ce::RegEnumValueW(key, index, name_.data(), &length, nullptr, &type, buffer_.data(), &size);
      if (result == static_cast<ce::LONG>(ce::ERROR_MORE_DATA) && size > buffer_.size()) {
        buffer_.resize(size);
        continue;  // the same value again, with room for its data
      }
      if (result == static_cast<ce::LONG>(ce::ERROR_NO_MORE_ITEMS)) break;
      if (result != ce::ERROR_SUCCESS || size > buffer_.size())
        throw RegistryException(L"Cannot enumerate the values of '" + displayPath + L"'");
      values.entries.push_back({values.names.size(), length, values.data.size(), size, type});
      values.names.append(name_.data(), length);
      values.data.append(reinterpret_cast<const char*>(buffer_.data()), size);
      ++index;
    }
    std::sort(values.entries.begin(), values.entries.end(),
              [&values](const auto& a, const auto& b) { return values.Name(a) < values.Name(b); });
    return values;
  }

  void WriteValues(const Values& values, const std::wstring& displayPath) {
    for (std::size_t i = 0; i < values.entries.size(); ++i) {
      const auto& e = values.entries[i];
      // The first value of a name wins, as in the tree.
      if (i > 0 && values.Name(values.entries[i - 1]) == values.Name(e)) continue;
      const std::wstring valueName(values.Name(e));
      std::unique_ptr<Value> value;
      try {
        value = MakeValue(valueName, reinterpret_cast<const std::uint8_t*>(values.data.data()) + e.dataAt, e.dataSize,
                          e.type);
      } catch (const RegistryException& error) {
        throw RegistryException(L"Cannot export value '" + valueName + L"' of '" + displayPath +
                                L"': " + error.GetMessage());
      }
      value->Accept(writer_);
    }
  }

  void WriteSubKeys(ce::HKEY key, const std::wstring& displayPath, std::size_t depth) {
    std::vector<std::wstring> subKeys;
    for (ce::DWORD index = 0;; ++index) {
      ce::DWORD length = kMaxKeyName;
      const ce::LONG result = ce::RegEnumKeyExW(key, index, name_.data(), &length, nullptr, nullptr, nullptr, nullptr);
      if (result == static_cast<ce::LONG>(ce::ERROR_NO_MORE_ITEMS)) break;
      if (result != ce::ERROR_SUCCESS)
        throw RegistryException(L"Cannot enumerate the sub-keys of '" + displayPath + L"'");
      subKeys.emplace_back(name_.data(), length);
    }
    std::sort(subKeys.begin(), subKeys.end());
    subKeys.erase(std::unique(subKeys.begin(), subKeys.end()), subKeys.end());
    for (const auto& subKeyName : subKeys) {
      KeyHandle sub(key, subKeyName);
      WriteKey(sub, subKeyName, displayPath + L"\\" + subKeyName, depth + 1);
    }
  }

  ToRegfileVisitor writer_;
  std::vector<wchar_t> name_ = std::vector<wchar_t>(kMaxValueName + 1);
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(4096);
};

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
  std::string out;
  ExportRegistry(keyPath, [&out](std::string_view bytes) { out.append(bytes); });
  return out;
}

void ExportRegistry(const std::wstring& keyPath, const ExportSink& sink) {
  sink(std::string_view("\xFF\xFE", 2));
  StreamingExport(sink).Export(keyPath);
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
