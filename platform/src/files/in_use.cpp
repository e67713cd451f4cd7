#include "files/in_use.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "ce/file.h"
#include "files/path.h"
#include "host/calls.h"

namespace ce::detail {
namespace {

constexpr off_t kBase = 0x7FFF'FFFF'0000'0000LL;
// In this order, the locks of the usual handles (read sharing read, write sharing read or nothing,
// read and write sharing nothing) lie on consecutive bytes and are taken in one call.
constexpr off_t kHasRead = kBase;
constexpr off_t kOpen = kBase + 1;
constexpr off_t kDenyWrite = kBase + 2;
constexpr off_t kHasWrite = kBase + 3;
constexpr off_t kDenyRead = kBase + 4;

// True when another description holds a lock on the byte.
bool Held(int fd, off_t byte) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;  // no locks on this host file system
  return fl.l_type != F_UNLCK;
}

void Take(int fd, off_t first, off_t count) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = first;
  fl.l_len = count;
  ::fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

// A handle without data access (attributes, times) neither checks nor restricts sharing.
DWORD CheckShareMode(int fd, DWORD access, DWORD shareMode) {
  if (!(access & (GENERIC_READ | GENERIC_WRITE))) return ERROR_SUCCESS;
  if ((access & GENERIC_READ) && Held(fd, kDenyRead)) return ERROR_SHARING_VIOLATION;
  if ((access & GENERIC_WRITE) && Held(fd, kDenyWrite)) return ERROR_SHARING_VIOLATION;
  if (!(shareMode & FILE_SHARE_READ) && Held(fd, kHasRead)) return ERROR_SHARING_VIOLATION;
  if (!(shareMode & FILE_SHARE_WRITE) && Held(fd, kHasWrite)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

void TakeShareLocks(int fd, DWORD access, DWORD shareMode) {
  bool take[5] = {};
  take[kOpen - kBase] = true;
  if (access & (GENERIC_READ | GENERIC_WRITE)) {
    take[kHasRead - kBase] = (access & GENERIC_READ) != 0;
    take[kHasWrite - kBase] = (access & GENERIC_WRITE) != 0;
    take[kDenyRead - kBase] = !(shareMode & FILE_SHARE_READ);
    take[kDenyWrite - kBase] = !(shareMode & FILE_SHARE_WRITE);
  }
  for (off_t i = 0; i < 5;) {
    if (!take[i]) {
      ++i;
      continue;
    }
    off_t end = i;
    while (end < 5 && take[end]) ++end;
    Take(fd, kBase + i, end - i);
    i = end;
  }
}

bool FileIsOpen(int fd) { return Held(fd, kOpen); }

bool FileIsOpen(const std::string& path) {
  int fd = host::sys::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool open = FileIsOpen(fd);
  ::close(fd);
  return open;
}

InUseHold::~InUseHold() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<InUseHold> HoldInUse(const std::wstring& cePath) {
  DWORD error = 0;
  auto r = ResolvePanelPath(cePath, &error);
  if (!r) {
    SetLastError(error);
    return nullptr;
  }
  if (!r->exists || r->offline) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (!r->IsFile()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  int fd = OpenResolved(*r, O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    SetLastError(ErrnoToError(errno));
    return nullptr;
  }
  // A running image is read by its owner and written by nobody.
  TakeShareLocks(fd, GENERIC_READ, FILE_SHARE_READ);
  return std::make_unique<InUseHold>(fd);
}

}  // namespace ce::detail
