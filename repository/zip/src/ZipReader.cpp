#include "zip/ZipReader.h"

#include <algorithm>
#include <unordered_map>

#include "FileLayers.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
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

struct EntryRecord {
  std::wstring name;
  unz64_file_pos position{};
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
  void Ignore(const std::wstring& name);
  bool Close();
  void RelockFlash() { flash_.Relock(); }

  State state = kBad;

 private:
  void RequireGood() const;
  void BuildIndex();
  // The full name and information of the entry under the cursor.
  std::wstring CurrentName(unz_file_info64& info);
  // Moves the cursor to the entry; false for an ignored one. FileNotFoundException when missing.
  bool Seek(const std::wstring& name);
  const EntryRecord* Find(const std::wstring& name) const;
  void ExtractCurrent(const std::wstring& path);
  void ReadCurrent(std::vector<std::uint8_t>& out, std::uint64_t maxSize);
  std::wstring SafeTarget(const std::wstring& destination, const std::wstring& relative) const;
  // Entries inside folder (whole segments, case ignored); the relative path in subPath, empty for
  // the entry that names the folder itself.
  bool IsInFolder(const std::wstring& folder, const std::wstring& entry, std::wstring& subPath) const;

  // The buffer of an archive held in memory; the function table's opaque pointer points here.
  detail::MemoryArchive memory_;
  unzFile archive_ = nullptr;
  std::vector<std::uint8_t> copyBuffer_ = std::vector<std::uint8_t>(detail::kCopyBufferSize);
  std::uint64_t totalSize_ = 0;
  OrvaUtils::FlashLock flash_;
  std::vector<EntryRecord> entries_;
  std::unordered_map<std::wstring, std::size_t> byName_;  // first entry of each name
  bool indexBuilt_ = false;
};

ZipReaderImpl::ZipReaderImpl(const std::wstring& path) {
  zlib_filefunc64_def functions{};
  detail::FillPanelFileFunctions(functions);
  archive_ = unzOpen2_64(path.c_str(), &functions);
  if (archive_ != nullptr) state = kGood;
}

ZipReaderImpl::ZipReaderImpl(const std::vector<std::uint8_t>& bytes) {
  memory_.base = bytes.empty() ? nullptr : bytes.data();
  memory_.size = bytes.size();
  zlib_filefunc64_def functions{};
  detail::FillMemoryFunctions(functions, &memory_);
  static const char kName[] = "memory";  // unused by the memory layer, but never null
  archive_ = unzOpen2_64(kName, &functions);
  if (archive_ != nullptr) state = kGood;
}

ZipReaderImpl::~ZipReaderImpl() { Close(); }

bool ZipReaderImpl::Close() {
  if (state != kGood) return false;
  state = kClosed;
  int rc = unzClose(archive_);
  archive_ = nullptr;
  return rc == UNZ_OK;
}

void ZipReaderImpl::RequireGood() const {
  if (state != kGood) throw Exception(L"Cannot uncompress a bad zip file");
}

std::wstring ZipReaderImpl::CurrentName(unz_file_info64& info) {
  if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw Exception(L"Cannot get info of the current file in zip");
  // The name is read at its stored length (at most 65535 bytes), never cut.
  std::string name(info.size_filename, '\0');
  if (unzGetCurrentFileInfo64(archive_, &info, name.data(), name.size() + 1, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw Exception(L"Cannot get info of the current file in zip");
  return detail::DecodeEntryName(name);
}

void ZipReaderImpl::BuildIndex() {
  if (indexBuilt_) return;
  RequireGood();
  entries_.clear();
  byName_.clear();
  totalSize_ = 0;
  if (unzGoToFirstFile(archive_) != UNZ_OK) throw Exception(L"Error in locating the first file of the zip");
  int rc = UNZ_OK;
  while (rc == UNZ_OK) {
    EntryRecord record;
    unz_file_info64 info{};
    record.name = CurrentName(info);
    if (unzGetFilePos64(archive_, &record.position) != UNZ_OK) throw Exception(L"Error in the iteration of the zip file");
    record.size = info.uncompressed_size;
    totalSize_ = SaturatingAdd(totalSize_, record.size);
    byName_.emplace(record.name, entries_.size());
    entries_.push_back(std::move(record));
    rc = unzGoToNextFile(archive_);
  }
  if (rc != UNZ_END_OF_LIST_OF_FILE) throw Exception(L"Error in the iteration of the zip file");
  indexBuilt_ = true;
}

const EntryRecord* ZipReaderImpl::Find(const std::wstring& name) const {
  auto it = byName_.find(name);
  return it == byName_.end() ? nullptr : &entries_[it->second];
}

bool ZipReaderImpl::Seek(const std::wstring& name) {
  BuildIndex();
  const EntryRecord* record = Find(name);
  if (record == nullptr) throw FileNotFoundException();
  if (record->ignored) return false;
  if (unzGoToFilePos64(archive_, &record->position) != UNZ_OK) throw Exception(L"Error in going to zip location");
  return true;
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
  // Belt and braces: whatever the name, the target stays inside the destination.
  if (!fs.IsInsideDirectory(destination, target) || target.size() <= destination.size())
    throw Exception(L"Unsafe entry name in zip: " + relative);
  return target;
}

void ZipReaderImpl::ExtractCurrent(const std::wstring& path) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw Exception(L"Cannot get info of the current file in zip");
  flash_.Unlock(path);
  auto& fs = Fs();
  std::wstring directory, fileName;
  fs.GetDirectoryName(directory, path);
  fs.GetFileName(fileName, path, L"");
  if (!directory.empty() && !fs.DirectoryExists(directory)) fs.CreateDirectories(directory);

  std::wstring partPath;
  fs.Combine(partPath, directory, kPartPrefix + fileName);
  if (fs.FileExists(partPath)) fs.Delete(partPath);

  if (unzOpenCurrentFile(archive_) != UNZ_OK) throw Exception(L"Error in opening current file in zip");
  {
    PartFile part(partPath);
    try {
      if (!part.Create()) throw Exception(L"Error in opening dest file for writing");
      while (true) {
        int got = unzReadCurrentFile(archive_, copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
        if (got < 0) throw Exception(L"Error with zipfile in unzReadCurrentFile");
        if (got == 0) break;
        if (!part.Write(copyBuffer_.data(), static_cast<ce::DWORD>(got)))
          throw Exception(L"Error in writing extracted file");
      }
      if (!part.CloseHandle()) throw Exception(L"Error in writing extracted file");
    } catch (...) {
      unzCloseCurrentFile(archive_);
      throw;
    }
    // A checksum mismatch surfaces here, before the target is touched.
    if (unzCloseCurrentFile(archive_) != UNZ_OK) throw Exception(L"Error in closing the current file in zip");
    ce::FILETIME time{};
    if (detail::FileTimeFromZipTime(info.tmu_date, time)) part.SetTimes(time);
    // A file in use is moved aside to an "_rm_" name; the old file comes back when the move fails.
    if (!fs.MoveReplacing(partPath, path)) throw Exception(L"Error in writing extracted file");
    part.Keep();
  }
}

void ZipReaderImpl::Extract(const std::wstring& destination, const std::wstring& name) {
  RequireGood();
  if (name.empty()) {
    // The whole archive, walked in place (ignored entries too). Every name is checked before
    // anything is written.
    std::vector<std::pair<unz64_file_pos, std::wstring>> targets;
    if (unzGoToFirstFile(archive_) != UNZ_OK) throw Exception(L"Error in locating the first file of the zip");
    int rc = UNZ_OK;
    while (rc == UNZ_OK) {
      unz_file_info64 info{};
      std::wstring entry = CurrentName(info);
      unz64_file_pos position{};
      if (unzGetFilePos64(archive_, &position) != UNZ_OK) throw Exception(L"Error in the iteration of the zip file");
      targets.emplace_back(position, SafeTarget(destination, entry));
      rc = unzGoToNextFile(archive_);
    }
    if (rc != UNZ_END_OF_LIST_OF_FILE) throw Exception(L"Error in the iteration of the zip file");
    for (const auto& [position, target] : targets) {
      if (unzGoToFilePos64(archive_, &position) != UNZ_OK) throw Exception(L"Error in going to zip location");
      ExtractCurrent(target);
    }
    return;
  }
  BuildIndex();
  if (Find(name) != nullptr) {
    if (Seek(name)) ExtractCurrent(destination);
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
  for (const auto& [record, target] : targets) {
    if (unzGoToFilePos64(archive_, &record->position) != UNZ_OK) throw Exception(L"Error in going to zip location");
    ExtractCurrent(target);
  }
}

void ZipReaderImpl::ExtractFiles(const std::wstring& destination, const std::wstring& folder,
                                 const std::vector<std::wstring>& names) {
  RequireGood();
  auto& fs = Fs();
  for (const std::wstring& name : names) {
    std::wstring entry;
    fs.Combine(entry, folder, name);
    std::wstring target = SafeTarget(destination, name);
    if (Seek(entry)) ExtractCurrent(target);
  }
}

void ZipReaderImpl::ReadCurrent(std::vector<std::uint8_t>& out, std::uint64_t maxSize) {
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
    throw Exception(L"Cannot get info of the current file in zip");
  const std::uint64_t size = info.uncompressed_size;
  if (size >= (1ull << 32) || size > maxSize) throw Exception(L"The file is too big to be contained in a memory buffer");
  if (unzOpenCurrentFile(archive_) != UNZ_OK) throw Exception(L"Error in opening current file in zip");
  // The stored size is only a claim: the vector grows with the bytes that really come out, and
  // an entry that yields more or less than it claimed is an error.
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  try {
    while (true) {
      int got = unzReadCurrentFile(archive_, copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
      if (got < 0 || data.size() + static_cast<std::size_t>(got) > size)
        throw Exception(L"Error with zipfile in unzReadCurrentFile");
      if (got == 0) break;
      data.insert(data.end(), copyBuffer_.data(), copyBuffer_.data() + got);
    }
    if (data.size() != size) throw Exception(L"Error with zipfile in unzReadCurrentFile");
  } catch (...) {
    unzCloseCurrentFile(archive_);
    throw;
  }
  if (unzCloseCurrentFile(archive_) != UNZ_OK) throw Exception(L"Error in closing the current file in zip");
  out = std::move(data);
}

void ZipReaderImpl::ReadToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name, std::uint64_t maxSize) {
  RequireGood();
  if (!Seek(name)) throw Exception(L"The given file has been marked as ignored");
  ReadCurrent(out, maxSize);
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
  bool found = false;
  int rc = unzGoToFirstFile(archive_);
  while (rc == UNZ_OK) {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(archive_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
      throw Exception(L"Cannot get info of the current file in zip");
    if (info.size_filename == wanted.size()) {
      std::string stored(info.size_filename, '\0');
      if (unzGetCurrentFileInfo64(archive_, &info, stored.data(), stored.size() + 1, nullptr, 0, nullptr, 0) != UNZ_OK)
        throw Exception(L"Cannot get info of the current file in zip");
      if (stored == wanted) {
        found = true;
        break;
      }
    }
    rc = unzGoToNextFile(archive_);
  }
  if (!found) throw FileNotFoundException();
  ReadCurrent(out, maxSize);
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
  if (unzGoToFirstFile(archive_) != UNZ_OK) return false;
  int rc = UNZ_OK;
  while (rc == UNZ_OK) {
    if (unzOpenCurrentFile(archive_) != UNZ_OK) return false;
    int got = 0;
    do {
      got = unzReadCurrentFile(archive_, copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
    } while (got > 0);
    if (got < 0) {
      unzCloseCurrentFile(archive_);
      return false;
    }
    if (unzCloseCurrentFile(archive_) != UNZ_OK) return false;
    rc = unzGoToNextFile(archive_);
  }
  return rc == UNZ_END_OF_LIST_OF_FILE;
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
void ZipReader::Ignore(const std::wstring& name) { impl_->Ignore(name); }
bool ZipReader::Close() { return impl_->Close(); }

}  // namespace zip
