#include "zip/ZipReader.h"

#include <algorithm>
#include <unordered_map>

#include "ArchiveSource.h"
#include "CentralDirectory.h"
#include "EntryReader.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/Logger.h"
#include "ZipSupport.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "zip/ZipException.h"

namespace zip {

namespace {

OrvaUtils::IO::IFileSystem& Fs() { return *OrvaUtils::IO::IFileSystem::Instance(); }

// A partly extracted file carries this prefix until it is complete, so that a file left behind by
// an interrupted extraction goes with the routine clean-up of moved-aside entries.
constexpr const wchar_t* kPartPrefix = L"_rm_part_";

// Sizes come from the archive: a crafted one must not wrap a sum around to a small number.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a + b < a ? ~std::uint64_t{0} : a + b; }

// Free bytes on the volume of a folder reach the size; true when that cannot be told.
bool HasRoomFor(const std::wstring& folder, std::uint64_t size) {
  ce::ULARGE_INTEGER available{}, total{}, free{};
  if (!ce::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free)) return true;
  return available.QuadPart >= size;
}

void LogInfo(const std::wstring& text) {
  Logger& logger = Logger::Instance();
  if (logger.IsEnabled() && logger.level >= 2) logger.Write(text, 2);
}

struct EntryRecord {
  std::wstring name;
  std::size_t stored = 0;  // index of its directory record
  std::uint64_t size = 0;
  bool ignored = false;
};

// Owns a file being written; closes it and removes it unless it was kept.
class PartFile {
 public:
  explicit PartFile(std::wstring path) : path_(std::move(path)) {}
  ~PartFile() {
    CloseHandle();
    if (!kept_) Fs().Delete(path_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Create() {
    handle_.reset(ce::CreateFileW(path_.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                  ce::FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(handle_);
  }
  bool Write(const void* data, ce::DWORD size) {
    ce::DWORD written = 0;
    return ce::WriteFile(handle_.get(), data, size, &written, nullptr) && written == size;
  }
  bool CloseHandle() { return handle_.Close() != ce::FALSE; }
  void SetTimes(const ce::FILETIME& time) {
    ce::UniqueHandle h(ce::CreateFileW(path_.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                                       ce::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) ce::SetFileTime(h.get(), &time, nullptr, &time);
  }
  const std::wstring& Path() const { return path_; }
  void Keep() { kept_ = true; }

 private:
  std::wstring path_;
  ce::UniqueHandle handle_;
  bool kept_ = false;
};

}  // namespace

class ZipReaderImpl {
 public:
  enum State : std::uint32_t { kGood = 0, kBad = 1, kClosed = 2 };

  explicit ZipReaderImpl(const std::wstring& path);
  explicit ZipReaderImpl(const std::vector<std::uint8_t>& bytes);
  ~ZipReaderImpl();

  bool CheckIntegrity();
  void Extract(const std::wstring& destination, const std::wstring& name);
  void ExtractFiles(const std::wstring& destination, const std::wstring& folder,
                    const std::vector<std::wstring>& names);
  void ReadToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name, std::uint64_t maxSize);
  void ReadFileToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name, std::uint64_t maxSize);
  std::uint64_t GetTotalSize();
  std::uint64_t GetSize(const std::wstring& name);
  void ListSubPaths(std::vector<std::wstring>& out, const std::wstring& folder);
  void ListEntries(std::vector<ZipReader::EntryInfo>& out, const std::wstring& name);
  void Ignore(const std::wstring& name);
  bool Close();
  void RelockFlash() { flash_.Relock(); }

  State state = kBad;

 private:
  void RequireGood() const;
  // The directory records, read once; throws the iteration errors.
  const std::vector<detail::StoredEntry>& Stored();
  void BuildIndex();
  // FileNotFoundException when missing; false for an ignored entry.
  bool Usable(const std::wstring& name, const EntryRecord*& record);
  const EntryRecord* Find(const std::wstring& name) const;
  void ExtractStored(const detail::StoredEntry& entry, const std::wstring& path);
  void ReadStored(const detail::StoredEntry& entry, std::vector<std::uint8_t>& out, std::uint64_t maxSize);
  std::wstring SafeTarget(const std::wstring& destination, const std::wstring& relative) const;
  // Entries inside folder (whole segments, case ignored); the relative path in subPath, empty for
  // the entry that names the folder itself.
  bool IsInFolder(const std::wstring& folder, const std::wstring& entry, std::wstring& subPath) const;

  std::unique_ptr<detail::ArchiveSource> source_;
  detail::CentralDirectory directory_;
  std::vector<detail::StoredEntry> stored_;
  bool storedRead_ = false;
  std::vector<std::uint8_t> copyBuffer_ = std::vector<std::uint8_t>(detail::kCopyBufferSize);
  std::uint64_t totalSize_ = 0;
  OrvaUtils::FlashLock flash_;
  std::vector<EntryRecord> entries_;
  std::unordered_map<std::wstring, std::size_t> byName_;  // first entry of each name
  bool indexBuilt_ = false;
};

ZipReaderImpl::ZipReaderImpl(const std::wstring& path) : source_(detail::ArchiveSource::OpenPanelFile(path)) {
  if (source_ && directory_.Locate(*source_)) state = kGood;
}

ZipReaderImpl::ZipReaderImpl(const std::vector<std::uint8_t>& bytes)
    : source_(detail::ArchiveSource::InMemory(bytes.data(), bytes.size())) {
  if (directory_.Locate(*source_)) state = kGood;
}

ZipReaderImpl::~ZipReaderImpl() { Close(); }

bool ZipReaderImpl::Close() {
  if (state != kGood) return false;
  state = kClosed;
  source_.reset();
  return true;
}

void ZipReaderImpl::RequireGood() const {
  if (state != kGood) throw Exception(L"Cannot uncompress a bad zip file");
}

const std::vector<detail::StoredEntry>& ZipReaderImpl::Stored() {
  if (storedRead_) return stored_;
  std::vector<detail::StoredEntry> entries;
  std::size_t failedAt = 0;
  if (!directory_.ReadEntries(*source_, entries, failedAt))
    throw Exception(failedAt == 0 ? L"Error in locating the first file of the zip" : L"Error in the iteration of the zip file");
  stored_ = std::move(entries);
  storedRead_ = true;
  return stored_;
}

void ZipReaderImpl::BuildIndex() {
  if (indexBuilt_) return;
  RequireGood();
  const auto& stored = Stored();
  entries_.clear();
  byName_.clear();
  totalSize_ = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EntryRecord record;
    record.name = detail::DecodeEntryName(stored[i].name);
    record.stored = i;
    record.size = stored[i].size;
    totalSize_ = SaturatingAdd(totalSize_, record.size);
    byName_.emplace(record.name, entries_.size());
    entries_.push_back(std::move(record));
  }
  indexBuilt_ = true;
}

const EntryRecord* ZipReaderImpl::Find(const std::wstring& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

bool ZipReaderImpl::Usable(const std::wstring& name, const EntryRecord*& record) {
  BuildIndex();
  record = Find(name);
  if (record == nullptr) throw FileNotFoundException();
  return !record->ignored;
}

bool ZipReaderImpl::IsInFolder(const std::wstring& folder, const std::wstring& entry, std::wstring& subPath) const {
  auto& fs = Fs();
  if (!fs.IsInsideDirectory(folder, entry)) return false;
  std::wstring f, e;
  fs.Normalize(f, folder);
  fs.Normalize(e, entry);
  subPath = e.size() > f.size() ? e.substr(f.empty() ? 0 : f.size() + 1) : std::wstring();
  return true;
}

std::wstring ZipReaderImpl::SafeTarget(const std::wstring& destination, const std::wstring& relative) const {
  auto& fs = Fs();
  std::wstring target;
  if (!detail::IsSafeRelativePath(relative)) throw Exception(L"Unsafe entry name in zip: " + relative);
  std::wstring native;
  fs.NormalizeSeparators(native, relative);
  fs.Combine(target, destination, native);
  // Belt and braces: whatever the name, the target stays inside the destination, and its path is
  // one the panel can hold.
  if (!fs.IsInsideDirectory(destination, target) || target.size() <= destination.size() ||
      target.size() >= ce::MAX_PATH)
    throw Exception(L"Unsafe entry name in zip: " + relative);
  return target;
}

void ZipReaderImpl::ExtractStored(const detail::StoredEntry& entry, const std::wstring& path) {
  flash_.Unlock(path);
  auto& fs = Fs();
  std::wstring directory, fileName;
  fs.GetDirectoryName(directory, path);
  fs.GetFileName(fileName, path, L"");
  if (!directory.empty() && !fs.DirectoryExists(directory)) fs.CreateDirectories(directory);

  std::wstring partPath;
  fs.Combine(partPath, directory, kPartPrefix + fileName);
  if (fs.FileExists(partPath)) fs.Delete(partPath);
  // The new copy is written beside the old one, which goes only once the new one is complete. Where
  // the volume has no room for both, the old file goes first.
  if (fs.FileExists(path) && !HasRoomFor(directory, entry.size)) {
    LogInfo(L"Extract;no room for a second copy of " + path + L";replacing it in place");
    fs.Delete(path);
  }

  detail::EntryReader reader(*source_, entry);
  if (!reader.Open()) throw Exception(L"Error in opening current file in zip");
  {
    PartFile part(partPath);
    if (!part.Create()) throw Exception(L"Error in opening dest file for writing");
    while (true) {
      int got = reader.Read(copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
      if (got < 0) throw Exception(L"Error with zipfile in unzReadCurrentFile");
      if (got == 0) break;
      if (!part.Write(copyBuffer_.data(), static_cast<ce::DWORD>(got))) throw Exception(L"Error in writing extracted file");
    }
    if (!part.CloseHandle()) throw Exception(L"Error in writing extracted file");
    // A checksum mismatch surfaces here, before the target is touched.
    if (!reader.Finish()) throw Exception(L"Error in closing the current file in zip");
    ce::FILETIME time{};
    if (detail::FileTimeFromDosDateTime(entry.dosDateTime, time)) part.SetTimes(time);
    // A file in use is moved aside to an "_rm_" name; the old file comes back when the move fails.
    if (!fs.MoveReplacing(partPath, path)) throw Exception(L"Error in writing extracted file");
    part.Keep();
  }
}

void ZipReaderImpl::Extract(const std::wstring& destination, const std::wstring& name) {
  RequireGood();
  if (name.empty()) {
    // The whole archive (ignored entries too). Every name is checked before anything is written.
    const auto& stored = Stored();
    std::vector<std::wstring> targets;
    for (const auto& entry : stored) targets.push_back(SafeTarget(destination, detail::DecodeEntryName(entry.name)));
    for (std::size_t i = 0; i < stored.size(); ++i) ExtractStored(stored[i], targets[i]);
    return;
  }
  BuildIndex();
  if (const EntryRecord* record = Find(name)) {
    if (!record->ignored) ExtractStored(stored_[record->stored], destination);
    return;
  }
  // A folder: whole segments only, so the folder "B" leaves the entries of "BC" alone.
  std::vector<std::pair<const EntryRecord*, std::wstring>> targets;
  for (const EntryRecord& record : entries_) {
    std::wstring subPath;
    if (record.ignored || !IsInFolder(name, record.name, subPath)) continue;
    if (subPath.empty()) {
      targets.emplace_back(&record, destination);
      break;
    }
    targets.emplace_back(&record, SafeTarget(destination, subPath));
  }
  if (targets.empty()) throw DirectoryNotFoundException();
  for (const auto& [record, target] : targets) ExtractStored(stored_[record->stored], target);
}

void ZipReaderImpl::ExtractFiles(const std::wstring& destination, const std::wstring& folder,
                                 const std::vector<std::wstring>& names) {
  RequireGood();
  auto& fs = Fs();
  for (const std::wstring& name : names) {
    std::wstring entry;
    fs.Combine(entry, folder, name);
    std::wstring target = SafeTarget(destination, name);
    const EntryRecord* record = nullptr;
    if (Usable(entry, record)) ExtractStored(stored_[record->stored], target);
  }
}

void ZipReaderImpl::ReadStored(const detail::StoredEntry& entry, std::vector<std::uint8_t>& out, std::uint64_t maxSize) {
  const std::uint64_t size = entry.size;
  if (size >= (1ull << 32) || size > maxSize) throw Exception(L"The file is too big to be contained in a memory buffer");
  detail::EntryReader reader(*source_, entry);
  if (!reader.Open()) throw Exception(L"Error in opening current file in zip");
  // The stored size is only a claim: the vector grows with the bytes that really come out, and
  // an entry that yields more or less than it claimed is an error.
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  while (true) {
    int got = reader.Read(copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
    if (got < 0 || data.size() + static_cast<std::size_t>(got) > size)
      throw Exception(L"Error with zipfile in unzReadCurrentFile");
    if (got == 0) break;
    data.insert(data.end(), copyBuffer_.data(), copyBuffer_.data() + got);
  }
  if (data.size() != size) throw Exception(L"Error with zipfile in unzReadCurrentFile");
  if (!reader.Finish()) throw Exception(L"Error in closing the current file in zip");
  out = std::move(data);
}

void ZipReaderImpl::ReadToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name, std::uint64_t maxSize) {
  RequireGood();
  const EntryRecord* record = nullptr;
  if (!Usable(name, record)) throw Exception(L"The given file has been marked as ignored");
  ReadStored(stored_[record->stored], out, maxSize);
}

void ZipReaderImpl::ReadFileToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name,
                                     std::uint64_t maxSize) {
  RequireGood();
  if (indexBuilt_) {
    const EntryRecord* record = Find(name);
    if (record == nullptr) throw FileNotFoundException();
    if (record->ignored) throw Exception(L"The given file has been marked as ignored");
  }
  // Located in the directory itself by its exact stored name.
  const std::string wanted = detail::EncodeEntryName(name);
  for (const auto& entry : Stored()) {
    if (entry.name != wanted) continue;
    ReadStored(entry, out, maxSize);
    return;
  }
  throw FileNotFoundException();
}

std::uint64_t ZipReaderImpl::GetTotalSize() {
  BuildIndex();
  return totalSize_;
}

std::uint64_t ZipReaderImpl::GetSize(const std::wstring& name) {
  BuildIndex();
  std::uint64_t total = 0;
  std::wstring subPath;
  for (const EntryRecord& record : entries_)
    if (!record.ignored && IsInFolder(name, record.name, subPath)) total = SaturatingAdd(total, record.size);
  return total;
}

void ZipReaderImpl::ListSubPaths(std::vector<std::wstring>& out, const std::wstring& folder) {
  BuildIndex();
  for (const EntryRecord& record : entries_) {
    std::wstring subPath;
    if (!IsInFolder(folder, record.name, subPath)) continue;
    if (subPath.empty()) throw Exception(L"Error determining subpath");
    out.push_back(std::move(subPath));
  }
}

void ZipReaderImpl::ListEntries(std::vector<ZipReader::EntryInfo>& out, const std::wstring& name) {
  BuildIndex();
  for (const EntryRecord& record : entries_) {
    std::wstring subPath;
    if (record.ignored || !IsInFolder(name, record.name, subPath)) continue;
    out.push_back({std::move(subPath), record.size});
  }
}

void ZipReaderImpl::Ignore(const std::wstring& name) {
  BuildIndex();
  if (Find(name) != nullptr) {
    for (EntryRecord& record : entries_)
      if (record.name == name) record.ignored = true;
    return;
  }
  std::wstring subPath;
  for (EntryRecord& record : entries_)
    if (IsInFolder(name, record.name, subPath)) record.ignored = true;
}

bool ZipReaderImpl::CheckIntegrity() {
  if (state != kGood) return false;
  try {
    for (const auto& entry : Stored()) {
      detail::EntryReader reader(*source_, entry);
      if (!reader.Open()) return false;
      int got = 0;
      do {
        got = reader.Read(copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
      } while (got > 0);
      if (got < 0 || !reader.Finish()) return false;
    }
  } catch (const Exception&) {
    return false;
  }
  return true;
}

ZipReader::ZipReader(const std::wstring& archivePath) : impl_(std::make_unique<ZipReaderImpl>(archivePath)) {}

ZipReader::ZipReader(const std::vector<std::uint8_t>& bytes) : impl_(std::make_unique<ZipReaderImpl>(bytes)) {}

ZipReader::~ZipReader() = default;

bool ZipReader::IsGood() const { return impl_->state != ZipReaderImpl::kBad; }
void ZipReader::RelockFlash() { impl_->RelockFlash(); }
bool ZipReader::CheckIntegrity() { return impl_->CheckIntegrity(); }
void ZipReader::Extract(const std::wstring& destination, const std::wstring& name) {
  impl_->Extract(destination, name);
}
void ZipReader::ExtractFiles(const std::wstring& destination, const std::wstring& folder,
                             const std::vector<std::wstring>& names) {
  impl_->ExtractFiles(destination, folder, names);
}
void ZipReader::ReadToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name, std::uint64_t maxSize) {
  impl_->ReadToBuffer(out, name, maxSize);
}
void ZipReader::ReadFileToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name, std::uint64_t maxSize) {
  impl_->ReadFileToBuffer(out, name, maxSize);
}
std::uint64_t ZipReader::GetTotalSize() { return impl_->GetTotalSize(); }
std::uint64_t ZipReader::GetSize(const std::wstring& name) { return impl_->GetSize(name); }
void ZipReader::ListSubPaths(std::vector<std::wstring>& out, const std::wstring& folder) {
  impl_->ListSubPaths(out, folder);
}
void ZipReader::ListEntries(std::vector<EntryInfo>& out, const std::wstring& name) { impl_->ListEntries(out, name); }
bool ZipReader::IsSafeRelativePath(const std::wstring& path) { return detail::IsSafeRelativePath(path); }
void ZipReader::Ignore(const std::wstring& name) { impl_->Ignore(name); }
bool ZipReader::Close() { return impl_->Close(); }

}  // namespace zip
