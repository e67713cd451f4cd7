/*
 * Backs each file handle with a host descriptor and its own position `pos_`, which tracks the
 * descriptor's offset. Writes and SetEnd reserve volume space before the size grows and give back
 * what was not used; the destructor also gives back an unnamed file's bytes. `size_` is cached
 * only for a sole writer, and otherwise fstat answers. Unnamed files keep their intended path in
 * `unnamed_` until a BeginNaming and EndNaming pair links them. Most calls hold `mutex_` around
 * position, size and naming state.
 */
#include "files/file_object.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ce/file.h"
#include "host/calls.h"
#include "internal.h"

namespace ce::detail {

// When `size_` stays empty, every size query falls through to fstat, because other handles may
// change the file.
FileObject::FileObject(int fd, DWORD access, DWORD shareMode, std::uint64_t size, const ResolvedPath& where,
                       VolumeMount mount)
    : fd_(fd),
      access_(access),
      cePath_(where.ce),
      hostPath_(where.host),
      faultTarget_("file:" + ToUtf8(where.ce)),
      volume_(VolumeRef::Of(where)),
      mount_(std::move(mount)),
      externalVolume_(where.external ? where.volume : std::wstring()),
      panelRoot_(where.panelRoot) {
  // A writer that shares no writing is the only one: no other handle of any panel process can
  // write, truncate, replace or delete the file while it is open.
  if ((access & GENERIC_WRITE) && !(shareMode & FILE_SHARE_WRITE)) size_ = size;
}

// Write, Seek, Size and SetEnd call this while holding `mutex_`.
DWORD FileObject::SizeNow(std::uint64_t* size) const {
  if (size_) {
    *size = *size_;
    return ERROR_SUCCESS;
  }
  struct stat st;
  if (::fstat(fd_, &st) != 0) return ErrnoToError(errno);
  *size = static_cast<std::uint64_t>(st.st_size);
  return ERROR_SUCCESS;
}

FileObject::~FileObject() {
  if (fd_ < 0) return;
  // A file that never got a name goes with its handle, and its bytes with it.
  std::uint64_t size = 0;
  // If SizeNow fails, nothing is given back.
  if (unnamed_ && SizeNow(&size) == ERROR_SUCCESS) AdjustUsage(volume_, -static_cast<std::int64_t>(size));
  ::close(fd_);
}

void FileObject::SetUnnamed(const ResolvedPath& where, DWORD attributes) {
  std::lock_guard lock(mutex_);
  unnamed_ = where;
  unnamedAttributes_ = attributes;
}

// Returns the path only when none is already being named, so two concurrent NameFileW calls cannot
// both link the file. A successful call must be followed by EndNaming.
std::optional<ResolvedPath> FileObject::BeginNaming() {
  std::lock_guard lock(mutex_);
  if (!unnamed_ || naming_) return std::nullopt;
  naming_ = true;
  return unnamed_;
}

void FileObject::EndNaming(bool named) {
  std::lock_guard lock(mutex_);
  naming_ = false;
  // Only a successful link clears `unnamed_`. A failed attempt leaves the file unnamed, so naming
  // can be retried and its usage is still returned on close.
  if (named) unnamed_.reset();
}

std::optional<DWORD> FileObject::UnnamedAttributes() const {
  std::lock_guard lock(mutex_);
  if (!unnamed_) return std::nullopt;
  return unnamedAttributes_;
}

DWORD FileObject::Read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (DWORD e = Gone()) return e;
  if (!(access_ & GENERIC_READ)) return ERROR_ACCESS_DENIED;
  std::lock_guard lock(mutex_);
  auto* p = static_cast<char*>(buffer);
  DWORD error = ERROR_SUCCESS;
  // Short reads are repeated until `size` bytes arrive or end of file (`n == 0`). Bytes read
  // before an error still count toward `done` and `pos_`.
  while (*done < size) {
    ssize_t n = host::sys::Read(fd_, p + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno == EIO ? ERROR_READ_FAULT : ErrnoToError(errno);
      break;
    }
    if (n == 0) break;
    *done += static_cast<DWORD>(n);
  }
  pos_ += *done;
  return error;
}

bool FileObject::MediumRemoved() {
  if (externalVolume_.empty()) return false;
  struct stat st;
  // Only ENOENT counts as removal; any other stat error treats the medium as present.
  if (::stat(volume_.key.c_str(), &st) == 0 || errno != ENOENT) return false;
  VolumeMount::End(panelRoot_, externalVolume_);
  return true;
}

DWORD FileObject::Write(const void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (DWORD e = Gone()) return e;
  if (MediumRemoved()) return ERROR_DEVICE_NOT_AVAILABLE;
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (DWORD e = CheckWriteGuard(cePath_)) return e;
  if (auto fault = TakeFault(faultTarget_)) return *fault;
  if (auto fault = TakeFault("WriteFile")) return *fault;
  if (size == 0) return ERROR_SUCCESS;
  std::lock_guard lock(mutex_);
  const std::uint64_t pos = pos_;
  std::uint64_t oldSize = 0;
  if (DWORD e = SizeNow(&oldSize)) return e;
  // For example, with `pos` 100, `size` 8 and `oldSize` 104, `end` is 108, so 4 bytes are reserved
  // before anything is written.
  std::uint64_t end = pos + size;
  std::uint64_t growth = end > oldSize ? end - oldSize : 0;
  if (DWORD e = ReserveSpace(volume_, growth)) return e;
  const auto* p = static_cast<const char*>(buffer);
  DWORD error = ERROR_SUCCESS;
  while (*done < size) {
    ssize_t n = host::sys::Write(fd_, p + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno == EIO ? ERROR_WRITE_FAULT : ErrnoToError(errno);
      break;
    }
    *done += static_cast<DWORD>(n);
  }
  const std::uint64_t reached = pos + *done;
  if (*done < size) {
    // This corrects the reservation after a short write. If only 2 of the 8 bytes were written,
    // `reached` is 102 and `grown` is 0, so the 4 reserved bytes are returned.
    std::uint64_t grown = reached > oldSize ? reached - oldSize : 0;
    AdjustUsage(volume_, static_cast<std::int64_t>(grown) - static_cast<std::int64_t>(growth));
  }
  pos_ = reached;
  // The cached size only grows here; SetEnd is what shrinks it.
  if (size_ && reached > *size_) size_ = reached;
  return error;
}

DWORD FileObject::Seek(LONGLONG distance, DWORD method, ULONGLONG* position) {
  *position = 0;
  if (DWORD e = Gone()) return e;
  std::lock_guard lock(mutex_);
  LONGLONG base = 0;
  if (method == FILE_CURRENT) {
    base = static_cast<LONGLONG>(pos_);
  } else if (method == FILE_END) {
    std::uint64_t size = 0;
    if (DWORD e = SizeNow(&size)) return e;
    base = static_cast<LONGLONG>(size);
  } else if (method != FILE_BEGIN) {
    return ERROR_INVALID_PARAMETER;
  }
  // Prevents `base + distance` from overflowing. A negative distance is caught below as a negative
  // target instead.
  if ((distance > 0 && base > INT64_MAX - distance)) return ERROR_INVALID_PARAMETER;
  LONGLONG target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  // Asking for the position moves nothing.
  if (static_cast<ULONGLONG>(target) != pos_ && ::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0)
    return ErrnoToError(errno);
  // `pos_` changes only after lseek succeeds, so a failed seek keeps the old position.
  pos_ = static_cast<std::uint64_t>(target);
  *position = static_cast<ULONGLONG>(target);
  return ERROR_SUCCESS;
}

DWORD FileObject::Size(ULONGLONG* size) {
  if (DWORD e = Gone()) return e;
  std::lock_guard lock(mutex_);
  std::uint64_t now = 0;
  if (DWORD e = SizeNow(&now)) return e;
  *size = now;
  return ERROR_SUCCESS;
}

DWORD FileObject::SetEnd() {
  if (DWORD e = Gone()) return e;
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (DWORD e = CheckWriteGuard(cePath_)) return e;
  std::lock_guard lock(mutex_);
  const off_t pos = static_cast<off_t>(pos_);
  std::uint64_t oldSize = 0;
  if (DWORD e = SizeNow(&oldSize)) return e;
  // With `pos` 50 and size 80, `delta` is -30: nothing is reserved, and usage drops after the
  // truncate. With `pos` 100, 20 bytes are reserved and given back if the truncate fails.
  std::int64_t delta = static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(oldSize);
  if (delta > 0)
    if (DWORD e = ReserveSpace(volume_, static_cast<std::uint64_t>(delta))) return e;
  if (host::sys::Truncate(fd_, pos) != 0) {
    int err = errno;
    if (delta > 0) AdjustUsage(volume_, -delta);
    return ErrnoToError(err);
  }
  if (delta < 0) AdjustUsage(volume_, delta);
  if (size_) size_ = static_cast<std::uint64_t>(pos);
  return ERROR_SUCCESS;
}

DWORD FileObject::Flush() {
  if (DWORD e = Gone()) return e;
  // A sync failure with EINVAL is treated as success.
  if (host::sys::DataSync(fd_) != 0 && errno != EINVAL) return ErrnoToError(errno);
  return ERROR_SUCCESS;
}

}  // namespace ce::detail
