#include "zip/ZipWriter.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>

#include "ArchiveSource.h"
#include "CentralDirectory.h"
#include "DeflatePool.h"
#include "FileDeflater.h"
#include "FileLayers.h"
#include "OrvaUtils/IFileSystem.h"
#include "ZipSupport.h"
#include "ce/file.h"
#include "ce/process.h"
#include "ce/handle.h"
#include "zip/ZipException.h"

namespace zip {

class ZipWriterImpl {
 public:
  enum State : std::uint32_t { kOpen = 0, kBad = 1, kClosed = 2 };

  explicit ZipWriterImpl(const std::wstring& path);
  void AddPath(const std::wstring& entryName, const std::wstring& sourcePath);
  void AddFiles(const std::wstring& entryFolder, const std::wstring& sourceDirectory,
                const std::vector<std::wstring>& names);
  void AddBuffer(const std::wstring& entryName, const void* data, std::size_t size);
  // An entry whose data `produce` hands to the sink it is given, in pieces, cut into blocks and
  // deflated on the threads where there are some (see FileDeflater). The entry is written whole
  // with what came, when produce throws too (the exception passes). size: the bytes expected.
  using Pieces = std::function<void(const void* data, std::size_t size)>;
  void AddBlocks(const std::wstring& entryName, std::uint64_t size, const std::function<void(const Pieces&)>& produce);
  void Flush();
  bool Close();
  void SetDeflateThreads(unsigned threads, std::size_t heldBytes) {
    Flush();
    pool_.reset();
    threads_ = threads;
    heldBytes_ = heldBytes;
  }

  State state = kBad;

 private:
  void RequireOpen() const;
  void AddFile(const std::wstring& entryName, const std::wstring& sourcePath, ce::UniqueHandle opened = {});
  // raw: deflated data follows; text: deflate judged it text (set by the library itself otherwise).
  void OpenEntry(const std::string& name, const tm_zip& time, bool zip64, bool raw = false, bool text = false);
  // The deflating threads, started on first use: as many as the processors this process may run
  // on, at most threads_; none on a single processor, where the calling thread deflates by itself
  // and hands nothing over. False when there are none.
  bool StartPool();
  // A file of AddPath or AddFiles, opened already or not: handed to the deflating threads where
  // there are some.
  void QueueFile(const std::wstring& entryName, const std::wstring& sourcePath, ce::UniqueHandle opened = {});
  void AddTree(const std::wstring& entryName, const std::wstring& sourcePath);
  // Writes the oldest queued file as a raw entry.
  void CommitFront();
  // Writes every queued file; drops them all when one fails.
  void Drain();

  unsigned threads_ = ZipWriter::kDefaultDeflateThreads;
  std::size_t heldBytes_ = ZipWriter::kDefaultHeldBytes;
  std::unique_ptr<detail::DeflatePool> pool_;

  std::wstring path_;
  zipFile archive_ = nullptr;
  detail::FileDeflater deflater_;  // the calling thread's stream, for every file it deflates itself
};

namespace {

using OrvaUtils::IO::Fs;

// The time record of an open file's last write; all zero when it cannot be read.
tm_zip FileZipTime(ce::HANDLE file) {
  ce::FILETIME lastWrite{};
  if (!ce::GetFileTime(file, nullptr, nullptr, &lastWrite)) return tm_zip{};
  return detail::ZipTimeFromFileTime(lastWrite);
}

// Files queued ahead of the one being written. The writer lists, opens and writes each file by
// itself, so on small files it is the slowest of the pipeline: the queue lets it run ahead while the
// threads deflate a large file, instead of waiting on that file with the threads idle behind it.
// A file added by AddPath waits here open, so this also bounds the handles held.
constexpr std::size_t kQueueWindow = 256;

void PutLE(std::uint8_t* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The library counts entries in 16 bits and writes its Zip64 end record only for archives beyond
// 4 GiB. An archive of 65,535 entries or more gets one here, in front of its end record, so that
// readers find every entry.
bool AddZip64EndWhereNeeded(const std::wstring& path) {
  std::uint64_t end = 0, offset = 0, size = 0, count = 0;
  {
    auto source = detail::ArchiveSource::OpenPanelFile(path);
    detail::CentralDirectory directory;
    if (!source || !directory.Locate(*source)) return false;
    if (!directory.CountsBySize()) return true;
    std::vector<detail::StoredEntry> entries;
    std::size_t failedAt = 0;
    if (!directory.ReadEntries(*source, entries, failedAt)) return false;
    end = directory.EndPosition();
    offset = directory.Offset();
    size = directory.Size();
    count = entries.size();
  }
  std::uint8_t tail[56 + 20 + 22] = {};
  std::uint8_t* zip64End = tail;
  PutLE(zip64End, 0x06064b50, 4);
  PutLE(zip64End + 4, 44, 8);  // the record's size after this field
  PutLE(zip64End + 12, 45, 2);
  PutLE(zip64End + 14, 45, 2);
  PutLE(zip64End + 24, count, 8);
  PutLE(zip64End + 32, count, 8);
  PutLE(zip64End + 40, size, 8);
  PutLE(zip64End + 48, offset, 8);
  std::uint8_t* locator = tail + 56;
  PutLE(locator, 0x07064b50, 4);
  PutLE(locator + 8, end, 8);
  PutLE(locator + 16, 1, 4);
  std::uint8_t* last = tail + 76;
  PutLE(last, 0x06054b50, 4);
  PutLE(last + 8, 0xFFFF, 2);
  PutLE(last + 10, 0xFFFF, 2);
  PutLE(last + 12, std::min<std::uint64_t>(size, 0xFFFFFFFF), 4);
  PutLE(last + 16, std::min<std::uint64_t>(offset, 0xFFFFFFFF), 4);

  ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_EXISTING,
                                        ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  ce::LONG high = static_cast<ce::LONG>(end >> 32);
  ce::SetLastError(0);
  const ce::DWORD low = ce::SetFilePointer(file.get(), static_cast<ce::LONG>(end & 0xFFFFFFFFu), &high, ce::FILE_BEGIN);
  ce::DWORD written = 0;
  const bool ok = !(low == ce::INVALID_SET_FILE_POINTER && ce::GetLastError() != 0) &&
                  ce::WriteFile(file.get(), tail, sizeof tail, &written, nullptr) && written == sizeof tail &&
                  ce::SetEndOfFile(file.get());
  return file.Close() && ok;
}

}  // namespace

ZipWriterImpl::ZipWriterImpl(const std::wstring& path) : path_(path) {
  zlib_filefunc64_def functions{};
  detail::FillPanelFileFunctions(functions);
  int append = Fs().FileExists(path) ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE;
  archive_ = zipOpen2_64(path.c_str(), append, nullptr, &functions);
  if (archive_ != nullptr) state = kOpen;
}

void ZipWriterImpl::RequireOpen() const {
  if (state != kOpen) throw Exception(L"Cannot add a file to a bad zip");
}

void ZipWriterImpl::OpenEntry(const std::string& name, const tm_zip& time, bool zip64, bool raw, bool text) {
  zip_fileinfo info{};
  info.tmz_date = time;
  info.internal_fa = text ? 1 : 0;
  int rc = zipOpenNewFileInZip4_64(archive_, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9,
                                   raw ? 1 : 0,
                                   -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 36, 0x800, zip64 ? 1 : 0);
  if (rc != ZIP_OK) throw Exception(L"Cannot compress file given");
}

void ZipWriterImpl::AddFile(const std::wstring& entryName, const std::wstring& sourcePath, ce::UniqueHandle source) {
  // The source is opened before the entry, so a file that cannot be read leaves no empty entry.
  // Closed on every path.
  ce::UniqueHandle file = source ? std::move(source) : ce::UniqueHandle(detail::OpenSourceFile(sourcePath));
  if (!file) throw Exception(L"error in opening file \"" + sourcePath + L"\" for reading");
  ce::DWORD high = 0;
  ce::DWORD low = ce::GetFileSize(file.get(), &high);
  // 2^31 bytes or more need the Zip64 records.
  const bool large = ((static_cast<std::uint64_t>(high) << 32) | low) >= (1ull << 31);
  const tm_zip time = FileZipTime(file.get());
  const std::string name = detail::EncodeEntryName(entryName);
  // Deflated here and written as a raw entry, as the deflating threads' files are: the entry is
  // opened once deflate has judged the data text or binary (its first piece, or the file's end).
  bool opened = false;
  const detail::FileDeflater::Result result =
      deflater_.Deflate(file.get(), [&](std::vector<std::uint8_t>& piece, std::size_t size, bool text) {
        if (!opened) OpenEntry(name, time, large, true, text);
        opened = true;
        if (zipWriteInFileInZip(archive_, piece.data(), static_cast<unsigned>(size)) < 0)
          throw Exception(L"error in writing file in the zipfile");
        return true;
      });
  file.reset();
  if (!opened) OpenEntry(name, time, large, true, deflater_.Text());
  if (result != detail::FileDeflater::Result::kDone) throw Exception(L"error in reading file");
  if (zipCloseFileInZipRaw64(archive_, deflater_.Size(), deflater_.Crc()) != ZIP_OK)
    throw Exception(L"error in closing file in the zip");
}

bool ZipWriterImpl::StartPool() {
  if (pool_) return true;
  if (threads_ == 0) return false;  // one thread, asked for or found
  ce::SYSTEM_INFO system{};
  ce::GetSystemInfo(&system);
  const unsigned processors = system.dwNumberOfProcessors;
  threads_ = processors <= 1 ? 0 : std::min(threads_, processors);
  if (threads_ == 0) return false;
  pool_ = std::make_unique<detail::DeflatePool>(threads_, heldBytes_);
  if (pool_->IsRunning()) return true;
  pool_.reset();
  threads_ = 0;
  return false;
}

void ZipWriterImpl::QueueFile(const std::wstring& entryName, const std::wstring& sourcePath, ce::UniqueHandle opened) {
  if (!StartPool()) {
    AddFile(entryName, sourcePath, std::move(opened));
    return;
  }
  pool_->Add(detail::EncodeEntryName(entryName), sourcePath, std::move(opened));
  while (pool_->Queued() > kQueueWindow) CommitFront();
}

void ZipWriterImpl::CommitFront() {
  const detail::DeflatePool::Opened opened = pool_->WaitFrontOpened();
  if (!opened.ok) throw Exception(L"error in opening file \"" + pool_->FrontPath() + L"\" for reading");
  OpenEntry(pool_->FrontName(), opened.timeKnown ? detail::ZipTimeFromFileTime(opened.lastWrite) : tm_zip{},
            opened.size >= (1ull << 31), true, opened.text);
  std::vector<std::uint8_t> piece;
  while (pool_->NextFrontPiece(piece))
    if (zipWriteInFileInZip(archive_, piece.data(), static_cast<unsigned>(piece.size())) < 0)
      throw Exception(L"error in writing file in the zipfile");
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  if (!pool_->FrontResult(crc, size)) throw Exception(L"error in reading file");
  if (zipCloseFileInZipRaw64(archive_, size, crc) != ZIP_OK) throw Exception(L"error in closing file in the zip");
  pool_->PopFront();
}

void ZipWriterImpl::Drain() {
  if (!pool_) return;
  try {
    while (pool_->Queued() > 0) CommitFront();
  } catch (...) {
    pool_->Clear();
    throw;
  }
}

void ZipWriterImpl::AddTree(const std::wstring& entryName, const std::wstring& sourcePath) {
  auto& fs = Fs();
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  fs.CreateDirectoryIterator(it, sourcePath, L"*");
  while (it->HasNext()) {
    const OrvaUtils::IO::DirectoryEntry entry = it->Next();
    std::wstring childEntry, childSource;
    fs.Combine(childEntry, entryName, entry.name);
    fs.Combine(childSource, sourcePath, entry.name);
    if (entry.isFile)
      QueueFile(childEntry, childSource);
    else
      AddTree(childEntry, childSource);
  }
}

void ZipWriterImpl::AddPath(const std::wstring& entryName, const std::wstring& sourcePath) {
  RequireOpen();
  // A file is opened here, so that one that cannot be opened is told at once; a folder is no file.
  ce::UniqueHandle file(detail::OpenSourceFile(sourcePath));
  if (!file && !Fs().DirectoryExists(sourcePath)) throw Exception(L"error in opening file \"" + sourcePath + L"\" for reading");
  if (file) {
    // Left queued: files added one by one are deflated side by side as well. A failure to read
    // one comes out of a later call (Flush at the latest).
    try {
      QueueFile(entryName, sourcePath, std::move(file));
    } catch (...) {
      if (pool_) pool_->Clear();
      throw;
    }
    return;
  }
  try {
    AddTree(entryName, sourcePath);
  } catch (...) {
    if (pool_) pool_->Clear();
    throw;
  }
  Drain();
}

void ZipWriterImpl::AddFiles(const std::wstring& entryFolder, const std::wstring& sourceDirectory,
                             const std::vector<std::wstring>& names) {
  RequireOpen();
  auto& fs = Fs();
  try {
    for (const std::wstring& name : names) {
      std::wstring entry, source;
      fs.Combine(entry, entryFolder, name);
      fs.Combine(source, sourceDirectory, name);
      QueueFile(entry, source);
    }
  } catch (...) {
    if (pool_) pool_->Clear();
    throw;
  }
  Drain();
}

void ZipWriterImpl::Flush() { Drain(); }

void ZipWriterImpl::AddBlocks(const std::wstring& entryName, std::uint64_t size,
                              const std::function<void(const Pieces&)>& produce) {
  using detail::FileDeflater;
  if (archive_ == nullptr) throw Exception(L"Cannot compress file given");
  Drain();  // the files added before it come first
  const std::string name = detail::EncodeEntryName(entryName);
  const tm_zip time = detail::ZipTimeNow();
  bool opened = false;
  auto open = [&](bool text) {
    if (!opened) OpenEntry(name, time, size >= 0xFFFFFFFFull, true, text);
    opened = true;
  };
  auto write = [&](const std::vector<std::uint8_t>& piece, std::size_t bytes) {
    if (zipWriteInFileInZip(archive_, piece.data(), static_cast<unsigned>(bytes)) < 0)
      throw Exception(L"error in writing file in the zipfile");
  };
  std::exception_ptr failure;
  if (!StartPool()) {
    const FileDeflater::Sink sink = [&](std::vector<std::uint8_t>& piece, std::size_t bytes, bool text) {
      open(text);
      write(piece, bytes);
      return true;
    };
    if (deflater_.Begin() != FileDeflater::Result::kDone) throw Exception(L"error in writing file in the zipfile");
    try {
      produce([&](const void* data, std::size_t bytes) {
        if (deflater_.Push(data, bytes, sink) != FileDeflater::Result::kDone)
          throw Exception(L"error in writing file in the zipfile");
      });
    } catch (...) {
      failure = std::current_exception();
    }
    if (deflater_.End(sink) != FileDeflater::Result::kDone) throw Exception(L"error in writing file in the zipfile");
    open(deflater_.Text());
    if (zipCloseFileInZipRaw64(archive_, deflater_.Size(), deflater_.Crc()) != ZIP_OK)
      throw Exception(L"error in closing file in the zip");
    if (failure) std::rethrow_exception(failure);
    return;
  }

  pool_->AddStream(name, size);
  try {
    std::vector<std::uint8_t> piece;
    auto take = [&](std::vector<std::uint8_t>& taken) {
      if (!opened) open(pool_->FrontText());
      write(taken, taken.size());
    };
    // Blocks handed over and not yet written, at most: enough to keep every thread busy.
    const std::size_t ahead = 2 * static_cast<std::size_t>(threads_) + 2;
    const std::size_t whole = FileDeflater::kDictionarySize + FileDeflater::kBlockSize;
    std::vector<std::uint8_t> input(whole);
    std::size_t dictionary = 0, filled = 0;
    try {
      produce([&](const void* data, std::size_t bytes) {
        const auto* from = static_cast<const std::uint8_t*>(data);
        while (bytes > 0) {
          const std::size_t n = std::min(bytes, FileDeflater::kBlockSize - filled);
          std::memcpy(input.data() + dictionary + filled, from, n);
          filled += n;
          from += n;
          bytes -= n;
          if (filled < FileDeflater::kBlockSize) break;
          // The block's last bytes are the next one's dictionary.
          std::vector<std::uint8_t> next(whole);
          std::memcpy(next.data(), input.data() + dictionary + filled - FileDeflater::kDictionarySize,
                      FileDeflater::kDictionarySize);
          input.resize(dictionary + filled);
          pool_->AddStreamBlock(std::move(input), dictionary, false);
          input = std::move(next);
          dictionary = FileDeflater::kDictionarySize;
          filled = 0;
          while (pool_->TryFrontPiece(piece)) take(piece);
          while (pool_->FrontBlocksAhead() > ahead && pool_->NextFrontPiece(piece)) take(piece);
        }
      });
    } catch (...) {
      failure = std::current_exception();
    }
    input.resize(dictionary + filled);
    pool_->AddStreamBlock(std::move(input), dictionary, true);
    while (pool_->NextFrontPiece(piece)) take(piece);
    open(pool_->FrontText());
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    if (!pool_->FrontResult(crc, written)) throw Exception(L"error in writing file in the zipfile");
    if (zipCloseFileInZipRaw64(archive_, written, crc) != ZIP_OK) throw Exception(L"error in closing file in the zip");
    pool_->PopFront();
  } catch (...) {
    pool_->Clear();
    throw;
  }
  if (failure) std::rethrow_exception(failure);
}

void ZipWriterImpl::AddBuffer(const std::wstring& entryName, const void* data, std::size_t size) {
  // Data of a block or more is deflated in blocks, on the threads where there are some.
  if (size >= detail::FileDeflater::kBlockSize) {
    AddBlocks(entryName, size, [&](const Pieces& sink) { sink(data, size); });
    return;
  }
  // A bad writer has no archive; the library refuses the entry.
  if (archive_ == nullptr) throw Exception(L"Cannot compress file given");
  Drain();  // the files added before it come first
  OpenEntry(detail::EncodeEntryName(entryName), detail::ZipTimeNow(), size >= 0xFFFFFFFFull);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The library takes at most 2^32 - 1 bytes a call.
  do {
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    if (zipWriteInFileInZip(archive_, bytes, chunk) < 0) throw Exception(L"error in writing file in the zipfile");
    bytes += chunk;
    size -= chunk;
  } while (size > 0);
  if (zipCloseFileInZip(archive_) != ZIP_OK) throw Exception(L"error in closing file in the zip");
}

bool ZipWriterImpl::Close() {
  if (state != kOpen) return false;
  state = kClosed;
  bool drained = true;
  try {
    Drain();
  } catch (const Exception&) {
    drained = false;  // the archive is finished with what was written
  }
  pool_.reset();
  int rc = zipClose(archive_, nullptr);
  archive_ = nullptr;
  return drained && rc == ZIP_OK && AddZip64EndWhereNeeded(path_);
}

ZipWriter::ZipWriter(const std::wstring& archivePath) : impl_(std::make_unique<ZipWriterImpl>(archivePath)) {}

ZipWriter::~ZipWriter() { Close(); }

void ZipWriter::SetDeflateThreads(unsigned threads, std::size_t heldBytes) {
  impl_->SetDeflateThreads(threads, heldBytes);
}

bool ZipWriter::IsGood() const { return impl_->state != ZipWriterImpl::kBad; }

void ZipWriter::AddPath(const std::wstring& entryName, const std::wstring& sourcePath) {
  impl_->AddPath(entryName, sourcePath);
}

void ZipWriter::AddFiles(const std::wstring& entryFolder, const std::wstring& sourceDirectory,
                         const std::vector<std::wstring>& names) {
  impl_->AddFiles(entryFolder, sourceDirectory, names);
}

void ZipWriter::AddBuffer(const std::wstring& entryName, const std::vector<std::uint8_t>& bytes) {
  impl_->AddBuffer(entryName, bytes.data(), bytes.size());
}

void ZipWriter::AddBuffer(const std::wstring& entryName, const void* data, std::size_t size) {
  impl_->AddBuffer(entryName, data, size);
}

void ZipWriter::Flush() { impl_->Flush(); }

void ZipWriter::AddStream(const std::wstring& entryName, std::uint64_t size,
                          const std::function<void(const Sink&)>& produce) {
  impl_->AddBlocks(entryName, size, produce);
}

bool ZipWriter::Close() { return impl_->Close(); }

}  // namespace zip
