// Shared helpers of the system components' tests: a panel, a repository file written and read
// through the three resources as the managers drive them, the registry and panel files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/RegFileReader.h"
#include "ce/file.h"
#include "ce_testing.h"
#include "repository/Component.h"
#include "repository/ComponentArea.h"
#include "repository/Files.h"
#include "repository/Registry.h"
#include "repository/VersionBlock.h"
#include "repository/XmlBackup.h"
#include "repository/XmlRestore.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace systest {

namespace reg = OrvaUtils::Registry;
// Both roots are fixed handles, so every helper below that takes a root can be given either one
// unchanged.
inline const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;
inline const ce::HKEY kCu = ce::HKEY_CURRENT_USER;

// Collects what a component reports through the three ComponentRepository overrides. The sets drop
// repeated paths and keys, and reboot stays true once any call has set it.
struct RecordingRepository : repository::ComponentRepository {
  void AddCleanupDirectory(const std::wstring& path) override { cleanup.insert(path); }
  void AddRegistryKey(const std::wstring& key) override { keys.insert(key); }
  void RequireReboot() override { reboot = true; }
  std::set<std::wstring> cleanup;
  std::set<std::wstring> keys;
  bool reboot = false;
};

// The message of the OrvaUtils::Exception f throws; "no error" when it returns.
inline std::wstring ErrorOf(const std::function<void()>& f) {
  // Only OrvaUtils::Exception is turned into its message; any other exception passes through to
  // the test unchanged.
  try {
    f();
  } catch (const OrvaUtils::Exception& e) {
    return e.GetMessage();
  }
  return L"no error";
}

// The build kind this process runs as, for the length of a test.
class PlatformKind {
 public:
  // The current kind is saved before it is overwritten, so the destructor puts it back even when
  // the test leaves by an exception. Nested instances restore in reverse order.
  explicit PlatformKind(int kind) : saved_(PlatformInfo::Instance().kind) { PlatformInfo::Instance().kind = kind; }
  ~PlatformKind() { PlatformInfo::Instance().kind = saved_; }

 private:
  int saved_;
};

// A repository file written the way the backup manager drives the resources.
class BackupRun {
 public:
  // Members are built in declaration order, so writer_ exists before the three resources that
  // write into it, and it must stay declared first. Each resource then opens its repository
  // section in the same order: xml, registry, files.
  BackupRun(const std::wstring& path, bool clone)
      : writer_(path), xml_(writer_), registry_(writer_), files_(writer_), clone_(clone) {
    xml_.BeginRepository();
    registry_.BeginRepository();
    files_.BeginRepository();
    xml_.SetBackupType(clone);
  }
  // All three component sections are opened before the backup call. End closes them even when the
  // component throws, so the sections stay paired and the exception still reaches the test. The
  // clone flag picks BackupForClone over Backup.
  void Run(repository::Component& component) {
    const std::wstring name = component.GetName();
    xml_.BeginComponent(name);
    registry_.BeginComponent(name);
    files_.BeginComponent(name);
    try {
      clone_ ? component.BackupForClone(registry_, files_, xml_) : component.Backup(registry_, files_, xml_);
    } catch (...) {
      End();
      throw;
    }
    End();
  }
  // Sections are ended in the order they were begun, and only then is the zip closed. Nothing else
  // calls this, so the test must call Close after its last Run to complete the file.
  void Close() {
    xml_.EndRepository();
    registry_.EndRepository();
    files_.EndRepository();
    writer_.Close();
  }

 private:
  // Closes the component in the three resources in the order Run opened it.
  void End() {
    xml_.EndComponent();
    registry_.EndComponent();
    files_.EndComponent();
  }
  zip::ZipWriter writer_;
  repository::XmlBackup xml_;
  repository::RegistryBackup registry_;
  repository::FilesBackup files_;
  bool clone_;
};

// A repository file read the way the restore manager drives the resources.
class RestoreRun {
 public:
  // As in BackupRun, reader_ is declared first so it is built before the resources that read from
  // it.
  explicit RestoreRun(const std::wstring& path) : reader_(path), xml_(reader_), registry_(reader_), files_(reader_) {
    xml_.BeginRepository();
    registry_.BeginRepository();
    files_.BeginRepository();
  }
  // The stored version becomes the component's own, then Describe.
  void Load(repository::Component& component) {
    // Only the xml resource is entered, so Load reads a component's stored version and description
    // and leaves the registry and files alone. A throwing Describe still ends the section.
    xml_.BeginComponent(component.GetName());
    component.SetComponentVersion(xml_.GetComponentVersion());
    try {
      component.Describe(xml_);
    } catch (...) {
      xml_.EndComponent();
      throw;
    }
    xml_.EndComponent();
  }
  // The component declares its area first; the resources then hold it to that area.
  void Restore(repository::Component& component) {
    const std::wstring name = component.GetName();
    xml_.BeginComponent(name);
    registry_.BeginComponent(name);
    files_.BeginComponent(name);
    // Whether the repository is a clone comes from the xml resource. The area lives only for this
    // call, so the pointers handed to SetArea below are valid only until Restore returns.
    repository::ComponentArea area(xml_.IsClone());
    try {
      // DeclareArea runs before SetArea so the registry and files receive an area that already
      // holds the component's declarations.
      component.DeclareArea(area, files_, xml_);
      registry_.SetArea(&area);
      files_.SetArea(&area);
      // keptAside_ is never cleared, so every pair added so far goes to the registry on this
      // Restore and on each later one of this run.
      for (const auto& [key, value] : keptAside_) registry_.KeepAside(key, value);
      // The stored clone flag chooses RestoreFromClone or Restore, matching the choice the backup
      // made.
      xml_.IsClone() ? component.RestoreFromClone(registry_, files_, xml_) : component.Restore(registry_, files_, xml_);
    } catch (...) {
      End();
      throw;
    }
    End();
  }
  // A stored value the next restore leaves out, as a restore's plan keeps another's aside.
  void KeepAside(const std::wstring& key, const std::wstring& value) { keptAside_.emplace_back(key, value); }
  // Flushes the registry and writes the collected files back.
  void Close() {
    xml_.EndRepository();
    registry_.EndRepository();
    files_.EndRepository();
    reader_.Close();
  }

 private:
  void End() {
    xml_.EndComponent();
    registry_.EndComponent();
    files_.EndComponent();
  }
  zip::ZipReader reader_;
  repository::XmlRestore xml_;
  repository::RegistryRestore registry_;
  repository::FilesRestore files_;
  // Key and value pairs in the order KeepAside received them.
  std::vector<std::pair<std::wstring, std::wstring>> keptAside_;
};

// The registry content a component stored ("REGISTRY\<name>.reg"); none when it stored nothing.
inline std::unique_ptr<reg::RegistryTree> StoredTree(const std::wstring& repositoryPath, const std::wstring& name) {
  zip::ZipReader reader(repositoryPath);
  std::vector<std::uint8_t> bytes;
  try {
    // For the name "Time" this reads "REGISTRY\Time.reg". Any OrvaUtils::Exception, such as an
    // absent entry, is taken to mean nothing was stored; other failures propagate.
    reader.ReadFileToBuffer(bytes, L"REGISTRY\\" + name + L".reg");
  } catch (const OrvaUtils::Exception&) {
    return nullptr;
  }
  auto tree = std::make_unique<reg::RegistryTree>();
  // The entry's bytes go to the parser as raw characters, with no decoding here.
  reg::LoadRegBytes(*tree, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return tree;
}

// Names of the values (and "key\" for sub-keys) under a path of a tree, in tree order.
inline std::vector<std::wstring> TreeNames(const reg::RegistryTree& tree, ce::HKEY root, const std::wstring& path) {
  std::vector<std::wstring> out;
  const reg::Key* key = &tree.GetRootKey(root);
  std::size_t start = 0;
  // The path is walked one backslash-separated part at a time. For "Comm\DM9CE1", the loop finds
  // "Comm" under the root and then "DM9CE1" under it. An empty path lists the root itself, and a
  // missing part makes key null and ends the loop.
  while (key && start < path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    key = key->FindSubKey(path.substr(start, end - start));
    start = end + 1;
  }
  // An unknown path gives the same empty list as an existing key with nothing in it.
  if (!key) return out;
  // Values come first and sub-keys after them, each group in the tree's own order.
  for (const auto& v : key->values) out.push_back(v->name);
  for (const auto& k : key->subKeys) out.push_back(k->name + L"\\");
  return out;
}

// Writes the repository anew with one entry's bytes changed by `edit` (added when missing), every
// other entry as it was.
inline void EditEntry(const std::wstring& repositoryPath, const std::wstring& entry,
                      const std::function<void(std::string&)>& edit) {
  std::vector<std::pair<std::wstring, std::string>> entries;
  {
    // The whole repository is read into memory inside this scope, so the reader is destroyed
    // before the file is deleted and written again.
    zip::ZipReader reader(repositoryPath);
    std::vector<std::wstring> names;
    reader.ListSubPaths(names, L"");
    for (const std::wstring& name : names) {
      std::vector<std::uint8_t> bytes;
      reader.ReadToBuffer(bytes, name);
      entries.emplace_back(name, std::string(bytes.begin(), bytes.end()));
    }
  }
  // An absent entry is appended with empty content, so edit sees an empty string and the new entry
  // is written last.
  if (std::none_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == entry; }))
    entries.emplace_back(entry, std::string());
  ce::DeleteFileW(repositoryPath.c_str());
  zip::ZipWriter writer(repositoryPath);
  for (auto& [name, bytes] : entries) {
    // Only the named entry passes through edit; every other entry is written back with its
    // original bytes, in the order it was listed.
    if (name == entry) edit(bytes);
    writer.AddBuffer(name, bytes.data(), bytes.size());
  }
  writer.Close();
}

// Returns index.xml as raw bytes in a string. A missing entry is not caught here, so the reader's
// exception reaches the test.
inline std::string IndexXml(const std::wstring& repositoryPath) {
  zip::ZipReader reader(repositoryPath);
  std::vector<std::uint8_t> bytes;
  reader.ReadFileToBuffer(bytes, L"index.xml");
  return std::string(bytes.begin(), bytes.end());
}

// ---- registry ------------------------------------------------------------------------------------

inline void SetSz(ce::HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  reg::KeyHandle key(root, path, 0);
  reg::SetString(key, name, text);
}
inline void SetDw(ce::HKEY root, const std::wstring& path, const std::wstring& name, ce::DWORD value) {
  reg::KeyHandle key(root, path, 0);
  reg::SetDword(key, name, value);
}
inline void SetBin(ce::HKEY root, const std::wstring& path, const std::wstring& name,
                   const std::vector<std::uint8_t>& bytes) {
  reg::KeyHandle key(root, path, 0);
  reg::SetBinary(key, name, bytes);
}
inline std::optional<std::wstring> GetSz(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  // Existence is checked first, so a missing value gives nullopt without opening the key. GetDw
  // below follows the same rule.
  if (!reg::ValueExists(root, path, name)) return std::nullopt;
  reg::KeyHandle key(root, path);
  std::wstring out;
  reg::GetString(key, name, out);
  return out;
}
inline std::optional<ce::DWORD> GetDw(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(root, path, name)) return std::nullopt;
  reg::KeyHandle key(root, path);
  ce::DWORD out = 0;
  reg::GetDword(key, name, out);
  return out;
}
inline bool Has(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  return reg::ValueExists(root, path, name);
}
inline void DropKey(ce::HKEY root, const std::wstring& path) {
  // The key and its whole subtree are deleted only when the key exists, so dropping an absent key
  // does nothing.
  if (reg::KeyExists(root, path)) reg::DeleteKeyTree(root, path);
}
inline void DropValue(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  // An absent value returns before any key is opened.
  if (!reg::ValueExists(root, path, name)) return;
  reg::KeyHandle key(root, path);
  reg::DeleteValue(key, name);
}

// ---- files ---------------------------------------------------------------------------------------

inline bool Put(const std::wstring& path, const std::string& content) { return ce::testing::PutPanelFile(path, content); }
inline std::optional<std::string> Get(const std::wstring& path) { return ce::testing::GetPanelFile(path); }
inline bool MakeDir(const std::wstring& path) { return ce::testing::MakePanelDir(path); }
inline bool IsDir(const std::wstring& path) {
  const ce::DWORD a = ce::GetFileAttributesW(path.c_str());
  // A missing path gives INVALID_FILE_ATTRIBUTES and counts as not a directory. A plain file gives
  // false because its directory bit is clear.
  return a != ce::INVALID_FILE_ATTRIBUTES && (a & ce::FILE_ATTRIBUTE_DIRECTORY);
}

// The names in a panel folder, sorted.
inline std::vector<std::wstring> List(const std::wstring& folder) {
  std::vector<std::wstring> out;
  ce::WIN32_FIND_DATAW data;
  // The pattern folder plus "\*" matches every entry. A missing folder fails FindFirstFileW and
  // yields an empty list.
  ce::HANDLE find = ce::FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == ce::INVALID_HANDLE_VALUE) return out;
  do {
    std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") out.push_back(name);
  } while (ce::FindNextFileW(find, &data));
  ce::FindClose(find);
  // std::wstring compares code units, so the order is case-sensitive: "B" sorts before "a".
  std::sort(out.begin(), out.end());
  return out;
}

// A small ELF image whose ".ce_version" section holds the version block of the given file version.
inline std::string VersionedImage(std::uint16_t major, std::uint16_t minor, std::uint16_t build,
                                  std::uint16_t revision) {
  // Builds a 64-bit little-endian ELF image: a 64-byte header, the section names at offset 64, the
  // version block at 88, and three 64-byte section headers right after the block. A block of N
  // bytes gives tableAt = 88 + N and an image of 88 + N + 192 bytes.
  const auto block = repository::version_block::Make(major, minor, build, revision);
  // The 23 bytes are one leading zero, ".shstrtab" at offset 1, ".ce_version" at offset 11, and a
  // terminating zero each. The names end at 87, one byte before the block.
  const std::string names("\0.shstrtab\0.ce_version\0", 23);
  std::string image(64, '\0');
  // Writes v little-endian in the given number of bytes, for example v = 3 with two bytes as 03
  // 00.
  auto put = [&image](std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::size_t namesAt = 64, blockAt = 88, tableAt = blockAt + block.size();
  // The ELF magic, then class 2 (64-bit), data 1 (little-endian) and version 1.
  image.replace(0, 7, std::string("\x7F" "ELF\x02\x01\x01", 7));
  image.resize(tableAt + 3 * 64, '\0');
  image.replace(namesAt, names.size(), names);
  image.replace(blockAt, block.size(), std::string(block.begin(), block.end()));
  // e_shoff points at the table; then e_shentsize 64, e_shnum 3, and e_shstrndx 1, the
  // string-table section.
  put(0x28, tableAt, 8);
  put(0x3A, 64, 2);
  put(0x3C, 3, 2);
  put(0x3E, 1, 2);
  // Fills the sh_name, sh_type, sh_offset and sh_size fields of header i. Section 0 stays all
  // zeros, as ELF requires for its null section.
  auto section = [&](int i, std::uint32_t name, std::uint32_t type, std::uint64_t offset, std::uint64_t size) {
    const std::size_t at = tableAt + 64 * i;
    put(at, name, 4);
    put(at + 4, type, 4);
    put(at + 24, offset, 8);
    put(at + 32, size, 8);
  };
  // Section 1 is the string table (type 3). Section 2 is PROGBITS (type 1) named by offset 11,
  // ".ce_version", and covers exactly the block.
  section(1, 1, 3, namesAt, names.size());
  section(2, 11, 1, blockAt, block.size());
  return image;
}

}  // namespace systest
