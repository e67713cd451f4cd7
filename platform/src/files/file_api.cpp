// CreateFileW and the calls on open file handles.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ce/ext.h"
#include "ce/file.h"
#include "files/file_object.h"
#include "files/in_use.h"
#include "files/meta.h"
#include "files/path.h"
#include "files/stream.h"
#include "host/calls.h"
#include "internal.h"

namespace ce {
namespace {

using namespace detail;

HANDLE FileFail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL FileFailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Result(DWORD error) { return error ? FileFailBool(error) : TRUE; }

// The mount of the volume a handle of `r` is opened on; nothing for a medium detached between the
// lookup and the reading of its mount, which the handle must not reach.
std::optional<VolumeMount> MountOf(const ResolvedPath& r) {
  if (r.volume.empty()) return VolumeMount();
  VolumeMount mount = VolumeMount::Of(r.panelRoot, r.volume);
  if (r.external) {
    DWORD ignored = 0;
    auto again = ResolvePanelPath(L"\\" + r.volume, &ignored);
    if (!again || again->offline || again->volumeHost != r.volumeHost) return std::nullopt;
  }
  return mount;
}

HANDLE OpenFile(const std::wstring& name, DWORD access, DWORD shareMode, DWORD disposition, DWORD flags) {
  // One retry covers a file created or removed by another process between lookup and open.
  for (int attempt = 0;; ++attempt) {
    DWORD error = 0;
    // A name this call may add is looked up under the folder's lock, which then stays until the
    // file is made: two processes never make two cases of one name.
    std::optional<OwnNameChange> change;
    const bool adds = disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    auto r = ResolvePanelPath(name, &error, adds ? &change : nullptr, disposition == CREATE_NEW);
    if (!r) return FileFail(error);
    if (r->offline) return FileFail(ERROR_PATH_NOT_FOUND);
    auto mount = MountOf(*r);
    if (!mount) return FileFail(ERROR_PATH_NOT_FOUND);
    if (r->IsFixed() || r->IsDir()) return FileFail(ERROR_ACCESS_DENIED);
    const bool exists = r->exists;
    if (exists && disposition == CREATE_NEW) return FileFail(ERROR_FILE_EXISTS);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) return FileFail(ERROR_FILE_NOT_FOUND);
    const bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    if (exists && (truncate || (access & GENERIC_WRITE)) &&
        (ReadAttributes(r->host, -1, r->st) & FILE_ATTRIBUTE_READONLY))
      return FileFail(ERROR_ACCESS_DENIED);
    if (!exists || truncate)
      if (DWORD e = CheckWriteGuard(r->ce)) return FileFail(e);

    // An existing name might have become a pipe or device since the lookup: opening one must not
    // block. A new file is made here, a regular file, and needs no such care.
    int oflags = exists ? O_NONBLOCK : 0;
    oflags |= ((access & GENERIC_WRITE) || truncate || !exists) ? O_RDWR : O_RDONLY;
    if (!exists) oflags |= O_CREAT | O_EXCL;
    if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
    bool taken = false;
    if (!exists && !change) {
      change.emplace(r->host, true);
      taken = change->NameTaken();
    }
    int fd = -1;
    struct stat st {};
    if (taken)
      errno = EEXIST;  // another case of the name came in the meantime
    else
      fd = OpenResolved(*r, oflags, 0666, &st);
    if (fd >= 0 && change) change->Done();
    change.reset();
    if (fd < 0) {
      int err = errno;
      if (attempt == 0 && (err == EEXIST || (err == ENOENT && exists))) continue;
      if (err == EEXIST) return FileFail(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return FileFail(ErrnoToError(err));
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return FileFail(ERROR_ACCESS_DENIED);
    }
    // A file this call just made (O_EXCL) was open nowhere when it was made; another process can
    // reach it only by opening it after that, and then finds these locks or takes its own at the
    // same moment, a race every check-then-take of the sharing locks has. Checking it finds nothing.
    if (exists)
      if (DWORD e = CheckShareMode(fd, access, shareMode)) {
        ::close(fd);
        return FileFail(e);
      }
    if (truncate && FileIsOpen(fd)) {
      ::close(fd);
      return FileFail(ERROR_SHARING_VIOLATION);
    }
    TakeShareLocks(fd, access, shareMode);
    if (truncate && st.st_size > 0) {
      if (host::sys::Truncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        return FileFail(ErrnoToError(err));
      }
      AdjustUsage(VolumeRef::Of(*r), -static_cast<std::int64_t>(st.st_size));
    }
    if (!exists) {
      DWORD attributes = flags & kStoredAttributes;
      // Where no record can be kept, read-only goes to the mode, which the open did not ask for.
      if ((attributes & ~DWORD(FILE_ATTRIBUTE_ARCHIVE)) && ::fstat(fd, &st) == 0)
        WriteAttributes(r->host, fd, st, attributes | FILE_ATTRIBUTE_ARCHIVE);
    }
    // O_NONBLOCK stays: it changes nothing on a regular file, the only kind opened here.
    const std::uint64_t size = truncate ? 0 : static_cast<std::uint64_t>(st.st_size);
    auto file = std::make_shared<FileObject>(fd, access & (GENERIC_READ | GENERIC_WRITE), shareMode, size, *r,
                                             std::move(*mount));
    HANDLE handle = AddHandle(std::move(file));
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
    return handle;
  }
}

}  // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
  (void)security;
  (void)templateFile;
  if (!fileName) return FileFail(ERROR_INVALID_PARAMETER);
  std::wstring name(fileName);
  if (IsDeviceName(name)) {
    DWORD error = 0;
    auto device = OpenDevice(name, desiredAccess, shareMode, creationDisposition, flagsAndAttributes, &error);
    if (!device) return FileFail(error);
    HANDLE handle = AddHandle(std::move(device));
    SetLastError(ERROR_SUCCESS);
    return handle;
  }
  if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING) return FileFail(ERROR_INVALID_PARAMETER);
  if (creationDisposition == TRUNCATE_EXISTING && !(desiredAccess & GENERIC_WRITE)) return FileFail(ERROR_INVALID_PARAMETER);
  return OpenFile(name, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
  (void)overlapped;
  if (bytesRead) *bytesRead = 0;
  auto stream = LookupHandleAs<StreamObject>(file);
  if (!stream) return FileFailBool(ERROR_INVALID_HANDLE);
  if (!buffer && bytesToRead) return FileFailBool(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  DWORD error = stream->Read(buffer, bytesToRead, &done);
  if (bytesRead) *bytesRead = done;
  return Result(error);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
  (void)overlapped;
  if (bytesWritten) *bytesWritten = 0;
  auto stream = LookupHandleAs<StreamObject>(file);
  if (!stream) return FileFailBool(ERROR_INVALID_HANDLE);
  if (!buffer && bytesToWrite) return FileFailBool(ERROR_INVALID_PARAMETER);
  DWORD done = 0;
  DWORD error = stream->Write(buffer, bytesToWrite, &done);
  if (bytesWritten) *bytesWritten = done;
  return Result(error);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto stream = LookupHandleAs<StreamObject>(file);
  if (!stream) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  LONGLONG move = distanceHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                                       static_cast<DWORD>(distance))
                               : static_cast<LONGLONG>(distance);
  ULONGLONG before = 0;
  if (!distanceHigh) stream->Seek(0, FILE_CURRENT, &before);
  ULONGLONG position = 0;
  if (DWORD e = stream->Seek(move, moveMethod, &position)) {
    SetLastError(e);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) {
    *distanceHigh = static_cast<LONG>(position >> 32);
  } else if (position > 0xFFFFFFFEULL) {
    // Without the high part the answer must fit in 32 bits; the position stays where it was.
    stream->Seek(static_cast<LONGLONG>(before), FILE_BEGIN, &position);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
  auto stream = LookupHandleAs<StreamObject>(file);
  if (!stream) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  ULONGLONG size = 0;
  if (DWORD e = stream->Size(&size)) {
    SetLastError(e);
    return INVALID_FILE_SIZE;
  }
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE file) {
  auto stream = LookupHandleAs<StreamObject>(file);
  if (!stream) return FileFailBool(ERROR_INVALID_HANDLE);
  return Result(stream->SetEnd());
}

BOOL FlushFileBuffers(HANDLE file) {
  auto stream = LookupHandleAs<StreamObject>(file);
  if (!stream) return FileFailBool(ERROR_INVALID_HANDLE);
  return Result(stream->Flush());
}

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FileFailBool(ERROR_INVALID_HANDLE);
  if (DWORD e = f->Gone()) return FileFailBool(e);
  struct stat st;
  if (::fstat(f->fd(), &st) != 0) return FileFailBool(ErrnoToError(errno));
  if (creation) *creation = ReadCreationTime(f->hostPath(), f->fd(), st);
  if (lastAccess) *lastAccess = ToFileTime(st.st_atim);
  if (lastWrite) *lastWrite = ToFileTime(st.st_mtim);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FileFailBool(ERROR_INVALID_HANDLE);
  if (DWORD e = f->Gone()) return FileFailBool(e);
  if (!(f->access() & GENERIC_WRITE)) return FileFailBool(ERROR_ACCESS_DENIED);
  if (DWORD e = CheckWriteGuard(f->cePath())) return FileFailBool(e);
  if (lastAccess || lastWrite) {
    struct timespec times[2];
    times[0] = lastAccess ? FromFileTime(*lastAccess) : timespec{0, UTIME_OMIT};
    times[1] = lastWrite ? FromFileTime(*lastWrite) : timespec{0, UTIME_OMIT};
    if (::futimens(f->fd(), times) != 0) return FileFailBool(ErrnoToError(errno));
  }
  if (creation)
    if (DWORD e = WriteCreationTime(f->hostPath(), f->fd(), *creation, f->UnnamedAttributes())) return FileFailBool(e);
  return TRUE;
}

namespace ext {

HANDLE CreateUnnamedFileW(LPCWSTR fileName, DWORD access, DWORD flagsAndAttributes) {
  if (!fileName) return FileFail(ERROR_INVALID_PARAMETER);
  const std::wstring path(fileName);
  if (IsDeviceName(path)) return FileFail(ERROR_NOT_SUPPORTED);
  const auto cut = path.find_last_of(L"\\/");
  const std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  if (DWORD e = CheckName(name, false)) return FileFail(e);
  // Only the folder is looked up: the file takes a name later, under the folder's lock.
  DWORD error = 0;
  std::wstring folderPath = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
  if (folderPath.empty()) folderPath = L"\\";
  auto folder = ResolvePanelPath(folderPath, &error);
  if (!folder) return FileFail(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
  // Names in the root can be volumes'.
  if (folder->isRoot) return FileFail(ERROR_NOT_SUPPORTED);
  if (folder->offline || !folder->IsDir()) return FileFail(ERROR_PATH_NOT_FOUND);
  ResolvedPath r = *folder;
  r.host += "/" + ToUtf8(name);
  r.ce += L"\\" + name;
  r.name = name;
  r.isVolumeRoot = false;
  r.exists = false;
  r.st = {};
  if (r.ce.size() >= MAX_PATH) return FileFail(ERROR_FILENAME_EXCED_RANGE);
  auto mount = MountOf(r);
  if (!mount) return FileFail(ERROR_PATH_NOT_FOUND);
  if (DWORD e = CheckWriteGuard(r.ce)) return FileFail(e);
  int oflags = O_TMPFILE | O_RDWR;
  if (flagsAndAttributes & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
  struct stat st {};
  int fd = OpenResolved(*folder, oflags, 0666, &st);
  if (fd < 0) {
    const int err = errno;
    // File systems without unnamed files, and kernels that do not know them.
    if (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) return FileFail(ERROR_NOT_SUPPORTED);
    return FileFail(ErrnoToError(err));
  }
  access &= GENERIC_READ | GENERIC_WRITE;
  TakeShareLocks(fd, access, 0);
  DWORD attributes = flagsAndAttributes & kStoredAttributes;
  if ((attributes & ~DWORD(FILE_ATTRIBUTE_ARCHIVE)) && ::fstat(fd, &st) == 0)
    WriteAttributes(r.host, fd, st, attributes | FILE_ATTRIBUTE_ARCHIVE);
  auto file = std::make_shared<FileObject>(fd, access, 0, 0, r, std::move(*mount));
  // What a file without a stored record shows, as for a named one.
  file->SetUnnamed(r, attributes | FILE_ATTRIBUTE_ARCHIVE);
  HANDLE handle = AddHandle(std::move(file));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL NameFileW(HANDLE file, LPCWSTR nameIn) {
  auto f = LookupHandleAs<FileObject>(file);
  if (!f) return FileFailBool(ERROR_INVALID_HANDLE);
  if (!nameIn) return FileFailBool(ERROR_INVALID_PARAMETER);
  const std::wstring name(nameIn);
  if (name.find_first_of(L"\\/") != std::wstring::npos) return FileFailBool(ERROR_INVALID_NAME);
  if (DWORD e = f->Gone()) return FileFailBool(e);
  auto where = f->BeginNaming();
  if (!where) return FileFailBool(ERROR_INVALID_PARAMETER);
  bool named = false;
  struct End {
    FileObject& file;
    const bool& named;
    ~End() { file.EndNaming(named); }
  } end{*f, named};
  // The name is looked up once, under the folder's lock its addition holds.
  DWORD error = 0;
  std::optional<OwnNameChange> addition;
  auto r = ResolveSibling(*where, name, &error, &addition, true);
  if (!r) return FileFailBool(error);
  if (r->exists) return FileFailBool(ERROR_ALREADY_EXISTS);
  if (DWORD e = CheckWriteGuard(r->ce)) return FileFailBool(e);
  if (!addition) {
    addition.emplace(r->host, true);
    if (addition->NameTaken()) return FileFailBool(ERROR_ALREADY_EXISTS);
  }
  if (host::sys::LinkUnnamed(f->fd(), r->host.c_str()) != 0) {
    const int err = errno;
    return FileFailBool(err == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(err));
  }
  addition->Done();
  named = true;
  return TRUE;
}

}  // namespace ext

}  // namespace ce
