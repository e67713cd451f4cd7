#include "files/file_object.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ce/file.h"
#include "host/calls.h"
#include "internal.h"

namespace ce::detail {

FileObject::FileObject(int fd, DWORD access, const ResolvedPath& where, VolumeMount mount)
    : fd_(fd),
      access_(access),
      cePath_(where.ce),
      hostPath_(where.host),
      faultTarget_("file:" + ToUtf8(where.ce)),
      volume_(VolumeRef::Of(where)),
      mount_(std::move(mount)) {}

FileObject::~FileObject() {
  if (fd_ >= 0) ::close(fd_);
}

DWORD FileObject::Read(void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (DWORD e = Gone()) return e;
  if (!(access_ & GENERIC_READ)) return ERROR_ACCESS_DENIED;
  auto* p = static_cast<char*>(buffer);
  while (*done < size) {
    ssize_t n = host::sys::Read(fd_, p + *done, size - *done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EIO ? ERROR_READ_FAULT : ErrnoToError(errno);
    }
    if (n == 0) break;
    *done += static_cast<DWORD>(n);
  }
  return ERROR_SUCCESS;
}

DWORD FileObject::Write(const void* buffer, DWORD size, DWORD* done) {
  *done = 0;
  if (DWORD e = Gone()) return e;
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (DWORD e = CheckWriteGuard(cePath_)) return e;
  if (auto fault = TakeFault(faultTarget_)) return *fault;
  if (auto fault = TakeFault("WriteFile")) return *fault;
  if (size == 0) return ERROR_SUCCESS;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st;
  if (pos < 0 || ::fstat(fd_, &st) != 0) return ErrnoToError(errno);
  std::uint64_t end = static_cast<std::uint64_t>(pos) + size;
  std::uint64_t oldSize = static_cast<std::uint64_t>(st.st_size);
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
  if (*done < size) {
    std::uint64_t reached = static_cast<std::uint64_t>(pos) + *done;
    std::uint64_t grown = reached > oldSize ? reached - oldSize : 0;
    AdjustUsage(volume_, static_cast<std::int64_t>(grown) - static_cast<std::int64_t>(growth));
  }
  return error;
}

DWORD FileObject::Seek(LONGLONG distance, DWORD method, ULONGLONG* position) {
  *position = 0;
  if (DWORD e = Gone()) return e;
  off_t base = 0;
  if (method == FILE_CURRENT) {
    base = ::lseek(fd_, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = ::fstat(fd_, &st) == 0 ? st.st_size : -1;
  } else if (method != FILE_BEGIN) {
    return ERROR_INVALID_PARAMETER;
  }
  if (base < 0) return ErrnoToError(errno);
  if ((distance > 0 && base > INT64_MAX - distance)) return ERROR_INVALID_PARAMETER;
  LONGLONG target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  if (::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0) return ErrnoToError(errno);
  *position = static_cast<ULONGLONG>(target);
  return ERROR_SUCCESS;
}

DWORD FileObject::Size(ULONGLONG* size) {
  if (DWORD e = Gone()) return e;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return ErrnoToError(errno);
  *size = static_cast<ULONGLONG>(st.st_size);
  return ERROR_SUCCESS;
}

DWORD FileObject::SetEnd() {
  if (DWORD e = Gone()) return e;
  if (!(access_ & GENERIC_WRITE)) return ERROR_ACCESS_DENIED;
  if (DWORD e = CheckWriteGuard(cePath_)) return e;
  off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st;
  if (pos < 0 || ::fstat(fd_, &st) != 0) return ErrnoToError(errno);
  std::int64_t delta = static_cast<std::int64_t>(pos) - static_cast<std::int64_t>(st.st_size);
  if (delta > 0)
    if (DWORD e = ReserveSpace(volume_, static_cast<std::uint64_t>(delta))) return e;
  if (host::sys::Truncate(fd_, pos) != 0) {
    int err = errno;
    if (delta > 0) AdjustUsage(volume_, -delta);
    return ErrnoToError(err);
  }
  if (delta < 0) AdjustUsage(volume_, delta);
  return ERROR_SUCCESS;
}

DWORD FileObject::Flush() {
  if (DWORD e = Gone()) return e;
  if (host::sys::DataSync(fd_) != 0 && errno != EINVAL) return ErrnoToError(errno);
  return ERROR_SUCCESS;
}

}  // namespace ce::detail
