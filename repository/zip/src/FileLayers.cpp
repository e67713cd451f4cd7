/*
 * Gives minizip a file-function table backed by the platform's file calls, with one 64 KiB buffer
 * per open file. PanelOpen maps minizip's open mode to access, sharing and disposition, then
 * allocates a PanelStream that every other callback receives as its handle; PanelClose flushes it
 * and frees it. Reads and writes follow a logical position that PanelSeek and PanelTell only
 * change or report, and the real file pointer is set just before each transfer. Pending writes go
 * out before any read, and any write drops the read-ahead. Failed transfers set the flag that
 * PanelError reports.
 */
#include "FileLayers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OrvaUtils/Logger.h"
#include "ce/file.h"
#include "ce/handle.h"

namespace zip::detail {

namespace {

// ---- Panel files ---------------------------------------------------------------------------------
// minizip reads headers a byte or a word at a time and writes small records between the deflated
// chunks, so the stream keeps one buffer in front of the file: read-ahead while reading, write-behind
// while writing (never both at once).
constexpr std::size_t kBufferSize = 1 << 16;

// One open archive file, handed to minizip as its stream handle and owned by it until PanelClose.
struct PanelStream {
  ce::UniqueHandle handle;
  std::vector<std::uint8_t> buffer;
  std::uint64_t bufferStart = 0;  // file offset of buffer[0]
  std::size_t readLength = 0;     // valid read-ahead bytes
  std::size_t writeLength = 0;    // pending bytes to write at bufferStart
  std::uint64_t position = 0;     // logical position
  std::uint64_t fileSize = 0;     // size on disk, pending writes not counted
  bool failed = false;
  std::wstring path;
  bool writeFailureLogged = false;
};

// The library and the writer above it know only that a write failed ("error in writing file in the
// zipfile"): the first failed write of an archive leaves its cause in the log, in words a technician
// can act on.
void LogWriteFailure(PanelStream& s, ce::DWORD error) {
  // The flag is set before the logger is checked, so a failure that happens while logging is off
  // still uses up the single message.
  if (s.writeFailureLogged) return;
  s.writeFailureLogged = true;
  Logger& logger = Logger::Instance();
  if (!logger.IsEnabled() || logger.level < 1) return;
  std::wstring cause;
  switch (error) {
    case ce::ERROR_DISK_FULL:
    case ce::ERROR_HANDLE_DISK_FULL:
      cause = L"the volume is full";
      break;
    case ce::ERROR_DEVICE_NOT_AVAILABLE:
    case ce::ERROR_NOT_READY:
    case ce::ERROR_PATH_NOT_FOUND:
    case ce::ERROR_FILE_NOT_FOUND:
      cause = L"the volume is gone (removed or detached)";
      break;
    default:
      cause = L"the write failed";
      break;
  }
  logger.Write(L"Zip;cannot write " + s.path + L": " + cause + L" (error " + std::to_wstring(error) + L")", 1);
}

bool SeekTo(PanelStream& s, std::uint64_t offset) {
  ce::LONG high = static_cast<ce::LONG>(offset >> 32);
  // SetFilePointer may return INVALID_SET_FILE_POINTER as a valid low word. Clearing the last
  // error first is what separates that case from a real failure.
  ce::SetLastError(0);
  ce::DWORD low = ce::SetFilePointer(s.handle.get(), static_cast<ce::LONG>(offset & 0xFFFFFFFFu), &high, ce::FILE_BEGIN);
  return !(low == ce::INVALID_SET_FILE_POINTER && ce::GetLastError() != 0);
}

bool WriteAll(PanelStream& s, std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  if (!SeekTo(s, offset)) {
    LogWriteFailure(s, ce::GetLastError());
    return false;
  }
  while (size > 0) {
    // Each call writes at most 1 GiB, so the count fits a DWORD.
    ce::DWORD chunk = static_cast<ce::DWORD>(std::min<std::size_t>(size, 1u << 30));
    ce::DWORD written = 0;
    if (!ce::WriteFile(s.handle.get(), data, chunk, &written, nullptr) || written != chunk) {
      LogWriteFailure(s, ce::GetLastError());
      return false;
    }
    data += chunk;
    size -= chunk;
    offset += chunk;
  }
  // The on-disk size grows to the end of the furthest write, and SEEK_END depends on it.
  s.fileSize = std::max(s.fileSize, offset);
  return true;
}

bool FlushWrites(PanelStream& s) {
  if (s.writeLength == 0) return true;
  bool ok = WriteAll(s, s.bufferStart, s.buffer.data(), s.writeLength);
  // Pending bytes are dropped even when the write fails, and the stream is then marked failed.
  s.writeLength = 0;
  if (!ok) s.failed = true;
  return ok;
}

voidpf ZCALLBACK PanelOpen(voidpf, const void* name, int mode) {
  if (name == nullptr) return nullptr;
  ce::DWORD access = ce::GENERIC_READ;
  ce::DWORD share = ce::FILE_SHARE_READ;
  ce::DWORD disposition = ce::OPEN_EXISTING;
  // A read-only open lets others read and write the file, while a read-write open shares it with
  // no one. A mode with neither EXISTING nor CREATE stays read-only.
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    share = ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    access = ce::GENERIC_READ | ce::GENERIC_WRITE;
    share = 0;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    access = ce::GENERIC_READ | ce::GENERIC_WRITE;
    share = 0;
    disposition = ce::CREATE_ALWAYS;
  }
  ce::UniqueHandle h(ce::CreateFileW(static_cast<const wchar_t*>(name), access, share, nullptr, disposition,
                                     ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return nullptr;
  auto stream = std::make_unique<PanelStream>();
  stream->handle = std::move(h);
  stream->path = static_cast<const wchar_t*>(name);
  stream->buffer.resize(kBufferSize);
  ce::DWORD high = 0;
  ce::DWORD low = ce::GetFileSize(stream->handle.get(), &high);
  // The size is read once here; after that, WriteAll keeps it current.
  stream->fileSize = (static_cast<std::uint64_t>(high) << 32) | low;
  return stream.release();
}

uLong ZCALLBACK PanelRead(voidpf, voidpf handle, void* out, uLong size) {
  auto& s = *static_cast<PanelStream*>(handle);
  // Pending writes go to disk first, so a read sees them.
  if (!FlushWrites(s)) return 0;
  auto* dest = static_cast<std::uint8_t*>(out);
  uLong done = 0;
  while (done < size) {
    if (s.position >= s.bufferStart && s.position < s.bufferStart + s.readLength) {
      std::size_t offset = static_cast<std::size_t>(s.position - s.bufferStart);
      std::size_t n = std::min<std::size_t>(size - done, s.readLength - offset);
      std::memcpy(dest + done, s.buffer.data() + offset, n);
      done += n;
      s.position += n;
      continue;
    }
    // The position is outside the read-ahead, so the buffer is dropped and refilled from the
    // position.
    s.readLength = 0;
    if (!SeekTo(s, s.position)) {
      s.failed = true;
      break;
    }
    ce::DWORD got = 0;
    // A read of 64 KiB or more skips the buffer. A 100 KiB request with nothing buffered goes into
    // the caller's memory in one ReadFile.
    if (size - done >= kBufferSize) {
      // Large reads go straight into the caller's buffer.
      ce::DWORD want = static_cast<ce::DWORD>(std::min<uLong>(size - done, 1u << 30));
      if (!ce::ReadFile(s.handle.get(), dest + done, want, &got, nullptr)) {
        s.failed = true;
        break;
      }
      done += got;
      s.position += got;
    } else {
      if (!ce::ReadFile(s.handle.get(), s.buffer.data(), kBufferSize, &got, nullptr)) {
        s.failed = true;
        break;
      }
      s.bufferStart = s.position;
      s.readLength = got;
    }
    // A short read that is not zero keeps the loop going until the request is filled or a read
    // returns nothing.
    if (got == 0) break;  // end of file
  }
  return done;
}

uLong ZCALLBACK PanelWrite(voidpf, voidpf handle, const void* data, uLong size) {
  auto& s = *static_cast<PanelStream*>(handle);
  // A write may overlap the read-ahead, so the read-ahead is dropped.
  s.readLength = 0;
  const auto* src = static_cast<const std::uint8_t*>(data);
  // The library goes back to finish an entry's local header: while the header is still pending,
  // it is finished in the buffer.
  if (s.writeLength > 0 && s.position >= s.bufferStart && s.position + size <= s.bufferStart + s.writeLength) {
    std::memcpy(s.buffer.data() + (s.position - s.bufferStart), src, size);
    s.position += size;
    return size;
  }
  // A write that does not continue the pending bytes flushes them first, so the buffer always
  // holds one contiguous run starting at bufferStart.
  if (s.writeLength > 0 && s.position != s.bufferStart + s.writeLength && !FlushWrites(s)) return 0;
  // With 60 KiB pending, an 8 KiB write overflows the buffer: the 60 KiB is flushed and the 8 KiB
  // starts a new run. A write of 64 KiB or more goes straight to the file.
  if (s.writeLength + size > kBufferSize) {
    if (!FlushWrites(s)) return 0;
    if (size >= kBufferSize) {
      if (!WriteAll(s, s.position, src, size)) {
        s.failed = true;
        return 0;
      }
      s.position += size;
      return size;
    }
  }
  if (s.writeLength == 0) s.bufferStart = s.position;
  std::memcpy(s.buffer.data() + s.writeLength, src, size);
  s.writeLength += size;
  s.position += size;
  return size;
}

ZPOS64_T ZCALLBACK PanelTell(voidpf, voidpf handle) { return static_cast<PanelStream*>(handle)->position; }

long ZCALLBACK PanelSeek(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  auto& s = *static_cast<PanelStream*>(handle);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s.position; break;
    // The end counts pending bytes that lie past the size on disk.
    case ZLIB_FILEFUNC_SEEK_END: base = std::max(s.fileSize, s.bufferStart + s.writeLength); break;
    default: return -1;
  }
  // Only the logical position moves; nothing is flushed, and the file pointer is set at the next
  // transfer.
  s.position = base + offset;
  return 0;
}

int ZCALLBACK PanelClose(voidpf, voidpf handle) {
  // The stream is freed whatever the flush or close returns.
  std::unique_ptr<PanelStream> s(static_cast<PanelStream*>(handle));
  bool ok = FlushWrites(*s);
  // A failed close also makes the result -1.
  if (!s->handle.Close()) ok = false;
  return ok ? 0 : -1;
}

int ZCALLBACK PanelError(voidpf, voidpf handle) { return static_cast<PanelStream*>(handle)->failed ? 1 : 0; }

}  // namespace

void FillPanelFileFunctions(zlib_filefunc64_def& table) {
  table.zopen64_file = PanelOpen;
  table.zread_file = PanelRead;
  table.zwrite_file = PanelWrite;
  table.ztell64_file = PanelTell;
  table.zseek64_file = PanelSeek;
  table.zclose_file = PanelClose;
  table.zerror_file = PanelError;
  // No callback reads the opaque value.
  table.opaque = nullptr;
}

}  // namespace zip::detail
