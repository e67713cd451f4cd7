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
    if (ValueReader values(*this, root, name); values.Next()) {
      writer_.WriteRootHeader();
      values.WriteRest();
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
    if (ValueReader values(*this, key, displayPath); values.Next()) values.WriteRest();
    WriteSubKeys(key, displayPath, depth);
    writer_.LeaveKey();
  }

  // The values of one key in name order (the tree's order), read from the store one at a time and
  // written as they come: however many values a key holds, one is held at a time. The first call
  // answers whether there is any (a root's header is written only then).
  class ValueReader {
   public:
    ValueReader(StreamingExport& owner, ce::HKEY key, const std::wstring& displayPath)
        : owner_(owner), key_(key), displayPath_(displayPath) {}

    // False after the last value.
    bool Next() {
      while (true) {
        ce::DWORD length = kMaxValueName + 1, size = static_cast<ce::DWORD>(owner_.buffer_.size());
        const ce::LONG result = ce::ext::RegEnumValueAfterW(key_, started_ ? last_.c_str() : nullptr, owner_.name_.data(),
                                                            &length, &type_, owner_.buffer_.data(), &size);
        if (result == static_cast<ce::LONG>(ce::ERROR_MORE_DATA) && size > owner_.buffer_.size()) {
          owner_.buffer_.resize(size);
          continue;  // the same value again, with room for its data
        }
        if (result == static_cast<ce::LONG>(ce::ERROR_NO_MORE_ITEMS)) return false;
        if (result != ce::ERROR_SUCCESS || size > owner_.buffer_.size())
          throw RegistryException(L"Cannot enumerate the values of '" + displayPath_ + L"'");
        started_ = true;
        last_.assign(owner_.name_.data(), length);
        size_ = size;
        return true;
      }
    }

    void Write() {
      std::unique_ptr<Value> value;
      try {
        value = MakeValue(last_, owner_.buffer_.data(), size_, type_);
      } catch (const RegistryException& error) {
        throw RegistryException(L"Cannot export value '" + last_ + L"' of '" + displayPath_ + L"': " + error.GetMessage());
      }
      value->Accept(owner_.writer_);
    }

    // Writes the current value and every one after it.
    void WriteRest() {
      do {
        Write();
      } while (Next());
    }

   private:
    StreamingExport& owner_;
    ce::HKEY key_;
    const std::wstring& displayPath_;
    bool started_ = false;
    std::wstring last_;
    ce::DWORD type_ = 0;
    ce::DWORD size_ = 0;
  };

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
