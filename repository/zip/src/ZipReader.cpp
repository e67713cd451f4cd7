#include "zip/ZipReader.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "ArchiveSource.h"
#include "CentralDirectory.h"
#include "EntryCheck.h"
#include "EntryReader.h"
#include "Inflater.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/Logger.h"
#include "OrvaUtils/StringUtils.h"
#include "ZipSupport.h"
#include "ce/ext.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "zip/ZipException.h"

namespace zip {

namespace {

using OrvaUtils::IO::Fs;

// Threads of the integrity pass.
constexpr unsigned kCheckThreads = 4;

// A partly extracted file with a name carries this prefix until it is complete.
constexpr const wchar_t* kPartPrefix = L"_rm_part_";

// Sizes come from the archive: a crafted one must not wrap a sum around to a small number.
std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) { return a + b < a ? ~std::uint64_t{0} : a + b; }

// Free bytes on the volume of a folder; as many as can be when that cannot be told.
std::uint64_t FreeBytes(const std::wstring& folder) {
  ce::ULARGE_INTEGER available{}, total{}, free{};
  if (!ce::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free)) return ~std::uint64_t{0} - 1;
  return std::min<std::uint64_t>(available.QuadPart, ~std::uint64_t{0} - 1);
}

void LogInfo(const std::wstring& text) {
  Logger& logger = Logger::Instance();
  if (logger.IsEnabled() && logger.level >= 2) logger.Write(text, 2);
}

void LogError(const std::wstring& text) {
  Logger& logger = Logger::Instance();
  if (logger.IsEnabled() && logger.level >= 1) logger.Write(text, 1);
}

// Owns a file being written until it stands complete under its name. Where the volume can hold a
// file without a name, it has none until then, so that nothing half-written is ever seen and an
// interrupted extraction leaves nothing behind. Otherwise, and when the name is taken, it carries
// the part name, which goes with the routine clean-up of moved-aside entries.
class PartFile {
 public:
  PartFile(std::wstring path, std::wstring directory, std::wstring name)
      : path_(std::move(path)), name_(std::move(name)), partName_(kPartPrefix + name_) {
    Fs().Combine(partPath_, directory, partName_);
  }
  ~PartFile() {
    handle_.Close();
    if (partNamed_ && !kept_) Fs().Delete(partPath_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  bool Create() {
    handle_.reset(ce::ext::CreateUnnamedFileW(path_.c_str(), ce::GENERIC_WRITE, ce::FILE_ATTRIBUTE_NORMAL));
    if (handle_) return unnamed_ = true;
    // A part left by an interrupted extraction is overwritten; the usual new name takes one call.
    handle_.reset(ce::CreateFileW(partPath_.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_NEW,
                                  ce::FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle_ && ce::GetLastError() == ce::ERROR_FILE_EXISTS)
      handle_.reset(ce::CreateFileW(partPath_.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                    ce::FILE_ATTRIBUTE_NORMAL, nullptr));
    partNamed_ = static_cast<bool>(handle_);
    return partNamed_;
  }
  bool Write(const void* data, ce::DWORD size) {
    ce::DWORD written = 0;
    return ce::WriteFile(handle_.get(), data, size, &written, nullptr) && written == size;
  }
  // On the handle still open: no second open of the file.
  void SetTimes(const ce::FILETIME& time) { ce::SetFileTime(handle_.get(), &time, nullptr, &time); }

  // Puts the complete file under its name. A new name takes it at once. A file already there is
  // replaced by the file system's algorithm: one in use is moved aside to an "_rm_" name, and the
  // old file comes back when the move fails.
  bool Place() {
    if (unnamed_) {
      if (ce::ext::NameFileW(handle_.get(), name_.c_str())) {
        kept_ = true;
        return handle_.Close() != ce::FALSE;
      }
      if (ce::GetLastError() != ce::ERROR_ALREADY_EXISTS || !NamePart()) return false;
    }
    if (handle_.Close() == ce::FALSE) return false;
    auto& fs = Fs();
    if (!fs.MoveFile(partPath_, path_) &&
        (ce::GetLastError() != ce::ERROR_ALREADY_EXISTS || !fs.MoveReplacing(partPath_, path_)))
      return false;
    kept_ = true;
    return true;
  }

 private:
  // The unnamed file takes the part name, over a part left by an interrupted extraction.
  bool NamePart() {
    bool named = ce::ext::NameFileW(handle_.get(), partName_.c_str()) != ce::FALSE;
    if (!named && ce::GetLastError() == ce::ERROR_ALREADY_EXISTS && Fs().Delete(partPath_))
      named = ce::ext::NameFileW(handle_.get(), partName_.c_str()) != ce::FALSE;
    partNamed_ = named;
    return named;
  }

  std::wstring path_;
  std::wstring name_;
  std::wstring partName_;
  std::wstring partPath_;
  ce::UniqueHandle handle_;
  bool unnamed_ = false;
  bool partNamed_ = false;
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
  void ReadToSink(const std::wstring& name, const ZipReader::Sink& sink);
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
  bool Usable(const std::wstring& name, std::size_t& index);
  // The index of the first entry of that name, or kNone.
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t Find(const std::wstring& name) const;
  std::wstring NameOf(std::size_t index) const { return detail::DecodeEntryName(stored_[index].name); }
  void ExtractStored(const detail::StoredEntry& entry, const std::wstring& path);
  // Makes the entry's folder where this run has not made or found it yet; whether the folder's
  // volume has room for a file of that size beside the old one.
  bool PrepareFolder(const std::wstring& directory, std::uint64_t size);
  // Starts an extraction run: folders are made or checked again.
  void BeginRun() { folders_.clear(); }
  void ReadStored(const detail::StoredEntry& entry, std::vector<std::uint8_t>& out, std::uint64_t maxSize);
  std::wstring SafeTarget(const std::wstring& destination, const std::wstring& relative) const;
  // Entries inside folder (whole segments, case ignored); the relative path in subPath, empty for
  // the entry that names the folder itself.
  bool IsInFolder(const std::wstring& folder, const std::wstring& entry, std::wstring& subPath) const;

  std::unique_ptr<detail::ArchiveSource> source_;
  std::wstring path_;  // empty for an archive in memory
  detail::CentralDirectory directory_;
  std::vector<detail::StoredEntry> stored_;
  bool storedRead_ = false;
  std::vector<std::uint8_t> copyBuffer_ = std::vector<std::uint8_t>(detail::kCopyBufferSize);
  std::uint64_t totalSize_ = 0;
  OrvaUtils::FlashLock flash_;
  // The index holds each name once: the directory's own UTF-8 names, looked up by views on them.
  std::vector<bool> ignored_;
  std::unordered_map<std::string_view, std::size_t> byName_;  // first entry of each name
  bool indexBuilt_ = false;
  detail::Inflater inflater_;  // for every entry this reader extracts or reads
  // The folders this extraction run made or found, with the free space counted for each.
  static constexpr std::uint64_t kRoomUnknown = ~std::uint64_t{0};
  std::unordered_map<std::wstring, std::uint64_t> folders_;
};

ZipReaderImpl::ZipReaderImpl(const std::wstring& path)
    : source_(detail::ArchiveSource::OpenPanelFile(path)), path_(path) {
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
  byName_.clear();
  byName_.reserve(stored.size());
  totalSize_ = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    detail::DecodeEntryName(stored[i].name);  // a name that is not UTF-8 fails here, as before
    totalSize_ = SaturatingAdd(totalSize_, stored[i].size);
    byName_.emplace(std::string_view(stored[i].name), i);
  }
  ignored_.assign(stored.size(), false);
  indexBuilt_ = true;
}

std::size_t ZipReaderImpl::Find(const std::wstring& name) const {
  std::string utf8;
  try {
    utf8 = OrvaUtils::WideToUtf8(name);
  } catch (const std::exception&) {
    return kNone;  // no stored name is that
  }
  auto it = byName_.find(utf8);
  return it == byName_.end() ? kNone : it->second;
}

bool ZipReaderImpl::Usable(const std::wstring& name, std::size_t& index) {
  BuildIndex();
  index = Find(name);
  if (index == kNone) throw FileNotFoundException();
  return !ignored_[index];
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

bool ZipReaderImpl::PrepareFolder(const std::wstring& directory, std::uint64_t size) {
  auto& fs = Fs();
  auto known = folders_.find(directory);
  if (known == folders_.end()) {
    // Made or checked once a run.
    if (!directory.empty() && !fs.DirectoryExists(directory)) fs.CreateDirectories(directory);
    known = folders_.emplace(directory, kRoomUnknown).first;
  }
  // The free space read once and counted down by what is written; read again where the count
  // runs short.
  std::uint64_t& room = known->second;
  if (room == kRoomUnknown || room < size) room = FreeBytes(directory);
  const bool fits = room >= size;
  room = fits ? room - size : 0;
  return fits;
}

void ZipReaderImpl::ExtractStored(const detail::StoredEntry& entry, const std::wstring& path) {
  flash_.Unlock(path);
  auto& fs = Fs();
  std::wstring directory, fileName;
  fs.GetDirectoryName(directory, path);
  fs.GetFileName(fileName, path, L"");
  const bool room = PrepareFolder(directory, entry.size);

  // The new copy is written beside the old one, which goes only once the new one is complete. Where
  // the volume has no room for both, the old file goes first.
  if (!room && fs.FileExists(path)) {
    LogInfo(L"Extract;no room for a second copy of " + path + L";replacing it in place");
    fs.Delete(path);
  }

  detail::EntryReader reader(*source_, entry, inflater_);
  if (!reader.Open()) throw Exception(L"Error in opening current file in zip");
  PartFile part(path, directory, fileName);
  if (!part.Create()) throw Exception(L"Error in opening dest file for writing");
  while (true) {
    int got = reader.Read(copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
    if (got < 0) throw Exception(L"Error with zipfile in unzReadCurrentFile");
    if (got == 0) break;
    if (!part.Write(copyBuffer_.data(), static_cast<ce::DWORD>(got))) throw Exception(L"Error in writing extracted file");
  }
  // A checksum mismatch surfaces here, before the target is touched.
  if (!reader.Finish()) throw Exception(L"Error in closing the current file in zip");
  ce::FILETIME time{};
  if (detail::FileTimeFromDosDateTime(entry.dosDateTime, time)) part.SetTimes(time);
  if (!part.Place()) throw Exception(L"Error in writing extracted file");
}

void ZipReaderImpl::Extract(const std::wstring& destination, const std::wstring& name) {
  RequireGood();
  BeginRun();
  if (name.empty()) {
    // The whole archive (ignored entries too). Every name is checked before anything is written;
    // the targets are made again as the entries stream out rather than held for all at once.
    const auto& stored = Stored();
    for (const auto& entry : stored) SafeTarget(destination, detail::DecodeEntryName(entry.name));
    for (const auto& entry : stored) ExtractStored(entry, SafeTarget(destination, detail::DecodeEntryName(entry.name)));
    return;
  }
  BuildIndex();
  if (std::size_t index = Find(name); index != kNone) {
    if (!ignored_[index]) ExtractStored(stored_[index], destination);
    return;
  }
  // A folder: whole segments only, so the folder "B" leaves the entries of "BC" alone. A first
  // pass checks every name, the second extracts.
  std::size_t count = 0;
  std::size_t end = stored_.size();
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    std::wstring subPath;
    if (ignored_[i] || !IsInFolder(name, NameOf(i), subPath)) continue;
    ++count;
    if (subPath.empty()) {
      end = i + 1;
      break;
    }
    SafeTarget(destination, subPath);
  }
  if (count == 0) throw DirectoryNotFoundException();
  for (std::size_t i = 0; i < end; ++i) {
    std::wstring subPath;
    if (ignored_[i] || !IsInFolder(name, NameOf(i), subPath)) continue;
    ExtractStored(stored_[i], subPath.empty() ? destination : SafeTarget(destination, subPath));
  }
}

void ZipReaderImpl::ExtractFiles(const std::wstring& destination, const std::wstring& folder,
                                 const std::vector<std::wstring>& names) {
  RequireGood();
  BeginRun();
  auto& fs = Fs();
  for (const std::wstring& name : names) {
    std::wstring entry;
    fs.Combine(entry, folder, name);
    std::wstring target = SafeTarget(destination, name);
    std::size_t index = kNone;
    if (Usable(entry, index)) ExtractStored(stored_[index], target);
  }
}

void ZipReaderImpl::ReadStored(const detail::StoredEntry& entry, std::vector<std::uint8_t>& out, std::uint64_t maxSize) {
  const std::uint64_t size = entry.size;
  if (size >= (1ull << 32) || size > maxSize) throw Exception(L"The file is too big to be contained in a memory buffer");
  detail::EntryReader reader(*source_, entry, inflater_);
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
  std::size_t index = kNone;
  if (!Usable(name, index)) throw Exception(L"The given file has been marked as ignored");
  ReadStored(stored_[index], out, maxSize);
}

void ZipReaderImpl::ReadToSink(const std::wstring& name, const ZipReader::Sink& sink) {
  RequireGood();
  std::size_t index = kNone;
  if (!Usable(name, index)) throw Exception(L"The given file has been marked as ignored");
  const detail::StoredEntry& entry = stored_[index];
  detail::EntryReader reader(*source_, entry, inflater_);
  if (!reader.Open()) throw Exception(L"Error in opening current file in zip");
  std::uint64_t produced = 0;
  while (true) {
    const int got = reader.Read(copyBuffer_.data(), static_cast<unsigned>(copyBuffer_.size()));
    if (got < 0 || produced + static_cast<std::uint64_t>(got) > entry.size)
      throw Exception(L"Error with zipfile in unzReadCurrentFile");
    if (got == 0) break;
    produced += static_cast<std::uint64_t>(got);
    sink(copyBuffer_.data(), static_cast<std::size_t>(got));
  }
  if (produced != entry.size) throw Exception(L"Error with zipfile in unzReadCurrentFile");
  if (!reader.Finish()) throw Exception(L"Error in closing the current file in zip");
}

void ZipReaderImpl::ReadFileToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name,
                                     std::uint64_t maxSize) {
  RequireGood();
  if (indexBuilt_) {
    const std::size_t index = Find(name);
    if (index == kNone) throw FileNotFoundException();
    if (ignored_[index]) throw Exception(L"The given file has been marked as ignored");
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
  for (std::size_t i = 0; i < stored_.size(); ++i)
    if (!ignored_[i] && IsInFolder(name, NameOf(i), subPath)) total = SaturatingAdd(total, stored_[i].size);
  return total;
}

void ZipReaderImpl::ListSubPaths(std::vector<std::wstring>& out, const std::wstring& folder) {
  BuildIndex();
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    std::wstring subPath;
    if (!IsInFolder(folder, NameOf(i), subPath)) continue;
    if (subPath.empty()) throw Exception(L"Error determining subpath");
    out.push_back(std::move(subPath));
  }
}

void ZipReaderImpl::ListEntries(std::vector<ZipReader::EntryInfo>& out, const std::wstring& name) {
  BuildIndex();
  for (std::size_t i = 0; i < stored_.size(); ++i) {
    std::wstring subPath;
    if (ignored_[i] || !IsInFolder(name, NameOf(i), subPath)) continue;
    out.push_back({std::move(subPath), stored_[i].size});
  }
}

void ZipReaderImpl::Ignore(const std::wstring& name) {
  BuildIndex();
  if (const std::size_t first = Find(name); first != kNone) {
    for (std::size_t i = first; i < stored_.size(); ++i)
      if (stored_[i].name == stored_[first].name) ignored_[i] = true;
    return;
  }
  std::wstring subPath;
  for (std::size_t i = 0; i < stored_.size(); ++i)
    if (IsInFolder(name, NameOf(i), subPath)) ignored_[i] = true;
}

bool ZipReaderImpl::CheckIntegrity() {
  // Support needs to know which entry is damaged and how, not only that the file is.
  const std::wstring damaged = L"Zip;" + (path_.empty() ? std::wstring(L"archive in memory") : path_) + L": damaged: ";
  if (state != kGood) {
    LogError(damaged + L"its directory cannot be found: the file is cut short or is not a zip archive");
    return false;
  }
  try {
    detail::EntryDamage damage;
    if (detail::CheckEntries(*source_, path_, Stored(), kCheckThreads, &damage)) return true;
    const std::string what = damage.what;
    LogError(damaged + (damage.index < stored_.size() ? L"entry " + NameOf(damage.index) : std::wstring(L"the archive")) +
             L": " + std::wstring(what.begin(), what.end()));
    return false;
  } catch (const Exception& e) {
    LogError(damaged + e.GetMessage());
    return false;
  }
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
void ZipReader::ReadToSink(const std::wstring& name, const Sink& sink) { impl_->ReadToSink(name, sink); }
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
