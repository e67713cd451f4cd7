/*
 * Keeps a panel entry's attribute bits and creation time in one 12-byte extended attribute on the
 * host entry, and derives everything else from the host's stat data. Load and Store are the only
 * readers and writers of that record. They go through the open descriptor when fd is 0 or more,
 * and otherwise through the path without following a link. Readers merge the record with the host
 * mode, and when no creation time is stored they fall back to the host's birth time, then its last
 * write. Writers load the record first, so setting one field keeps the other.
 */
#include "files/meta.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

#include <cstring>

#include "ce/file.h"
#include "files/path.h"

namespace ce::detail {
namespace {

constexpr const char* kXattr = "user.ce.meta";
constexpr std::int64_t kEpochDiffSeconds = 11644473600LL;  // 1601-01-01 to 1970-01-01

// present is false when the attribute is missing or shorter than 12 bytes; creation is in 100 ns
// ticks since 1601.
struct Record {
  bool present = false;
  DWORD attributes = 0;
  ULONGLONG creation = 0;  // 0: not stored
};

Record Load(const std::string& host, int fd) {
  unsigned char buf[16];
  ssize_t n = fd >= 0 ? ::fgetxattr(fd, kXattr, buf, sizeof buf) : ::lgetxattr(host.c_str(), kXattr, buf, sizeof buf);
  Record r;
  // Layout is bytes 0-3 for the attributes and bytes 4-11 for the creation time, both
  // little-endian. A failed read returns a negative n, so it gives an empty record, as does a
  // short one.
  if (n < 12) return r;
  r.present = true;
  for (int i = 3; i >= 0; --i) r.attributes = (r.attributes << 8) | buf[i];
  for (int i = 11; i >= 4; --i) r.creation = (r.creation << 8) | buf[i];
  r.attributes &= kStoredAttributes;
  return r;
}

int Store(const std::string& host, int fd, const Record& r) {
  unsigned char buf[12];
  for (int i = 0; i < 4; ++i) buf[i] = static_cast<unsigned char>(r.attributes >> (8 * i));
  for (int i = 0; i < 8; ++i) buf[4 + i] = static_cast<unsigned char>(r.creation >> (8 * i));
  int rc = fd >= 0 ? ::fsetxattr(fd, kXattr, buf, sizeof buf, 0) : ::lsetxattr(host.c_str(), kXattr, buf, sizeof buf, 0);
  return rc == 0 ? 0 : errno;
}

// Example: tv_sec 0 (1970-01-01) gives 11644473600 * 10000000 = 116444736000000000 ticks; a time
// before 1601 clamps to 0.
ULONGLONG ToTicks(const struct timespec& ts) {
  std::int64_t secs = static_cast<std::int64_t>(ts.tv_sec) + kEpochDiffSeconds;
  if (secs < 0) return 0;
  return static_cast<ULONGLONG>(secs) * 10000000ULL + static_cast<ULONGLONG>(ts.tv_nsec) / 100;
}

FILETIME TicksToFileTime(ULONGLONG ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

bool ModeReadOnly(const struct stat& st) { return S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR); }

// Without a record, a file shows archive and a folder shows nothing. Example: a folder whose
// record holds 0 shows FILE_ATTRIBUTE_DIRECTORY, while a writable file whose record holds 0 shows
// FILE_ATTRIBUTE_NORMAL.
DWORD AttributesOf(const Record& r, const struct stat& st) {
  DWORD a = r.present ? r.attributes : (S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE);
  if (ModeReadOnly(st)) a |= FILE_ATTRIBUTE_READONLY;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  return a ? a : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

DWORD ReadAttributes(const std::string& host, int fd, const struct stat& st) {
  return AttributesOf(Load(host, fd), st);
}

DWORD WriteAttributes(const std::string& host, int fd, const struct stat& st, DWORD attributes) {
  // The record is loaded first so that the creation time it holds survives the rewrite.
  Record r = Load(host, fd);
  r.attributes = attributes & kStoredAttributes;
  int err = Store(host, fd, r);
  if (err == ENOTSUP || err == EOPNOTSUPP) {
    // No extended attributes here (an external medium, say): only read-only survives, as the mode.
    if (S_ISREG(st.st_mode)) {
      mode_t mode = st.st_mode & 07777;
      // Setting read-only clears every write bit, but clearing it restores only the owner's, so
      // mode 0666 becomes 0444 and then 0644.
      mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
      if ((fd >= 0 ? ::fchmod(fd, mode) : ::chmod(host.c_str(), mode)) != 0) return ErrnoToError(errno);
    }
    return ERROR_SUCCESS;
  }
  if (err) return ErrnoToError(err);
  // A file made read-only on the host side is writable again once the attribute is cleared.
  if (!(attributes & FILE_ATTRIBUTE_READONLY) && ModeReadOnly(st)) {
    mode_t mode = (st.st_mode & 07777) | S_IWUSR;
    if ((fd >= 0 ? ::fchmod(fd, mode) : ::chmod(host.c_str(), mode)) != 0) return ErrnoToError(errno);
  }
  return ERROR_SUCCESS;
}

FILETIME ToFileTime(const struct timespec& ts) { return TicksToFileTime(ToTicks(ts)); }

struct timespec FromFileTime(const FILETIME& ft) {
  ULONGLONG ticks = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  struct timespec ts;
  // The inverse of ToTicks; the remainder keeps tv_nsec within 0..999999900, and ticks before 1970
  // give negative seconds.
  ts.tv_sec = static_cast<time_t>(static_cast<std::int64_t>(ticks / 10000000ULL) - kEpochDiffSeconds);
  ts.tv_nsec = static_cast<long>((ticks % 10000000ULL) * 100);
  return ts;
}

// The host's birth time of the entry, else its last write.
FILETIME HostCreationTime(const std::string& host, int fd, const struct stat& st) {
  struct statx sx;
  // With a descriptor, AT_EMPTY_PATH and an empty name ask about the descriptor's own file.
  int rc = fd >= 0 ? ::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx)
                   : ::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx);
  if (rc == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts{static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)};
    return ToFileTime(ts);
  }
  return ToFileTime(st.st_mtim);
}

FILETIME ReadCreationTime(const std::string& host, int fd, const struct stat& st) {
  Record r = Load(host, fd);
  return r.creation ? TicksToFileTime(r.creation) : HostCreationTime(host, fd, st);
}

bool StatWithBirth(const std::string& host, struct stat* st, std::optional<struct timespec>* birth) {
  struct statx sx;
  if (::statx(AT_FDCWD, host.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  std::memset(st, 0, sizeof *st);
  st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st->st_ino = sx.stx_ino;
  st->st_mode = sx.stx_mode;
  st->st_nlink = sx.stx_nlink;
  st->st_uid = sx.stx_uid;
  st->st_gid = sx.stx_gid;
  st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
  st->st_size = static_cast<off_t>(sx.stx_size);
  st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
  st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
  auto time = [](const struct statx_timestamp& t) {
    return timespec{static_cast<time_t>(t.tv_sec), static_cast<long>(t.tv_nsec)};
  };
  st->st_atim = time(sx.stx_atime);
  st->st_mtim = time(sx.stx_mtime);
  st->st_ctim = time(sx.stx_ctime);
  // birth is reset when the file system reports no birth time, so a value left from an earlier
  // call never lingers.
  if (sx.stx_mask & STATX_BTIME) *birth = time(sx.stx_btime);
  else birth->reset();
  return true;
}

void ReadEntryMeta(const std::string& host, const struct stat& st, const std::optional<struct timespec>& birth,
                   DWORD* attributes, FILETIME* creation) {
  // One Load serves both values: the creation time prefers the stored one, then `birth`, and only
  // then asks the host again.
  const Record r = Load(host, -1);
  *attributes = AttributesOf(r, st);
  *creation = r.creation ? TicksToFileTime(r.creation) : birth ? ToFileTime(*birth) : HostCreationTime(host, -1, st);
}

DWORD WriteCreationTime(const std::string& host, int fd, const FILETIME& creation, std::optional<DWORD> attributes) {
  Record r;
  if (attributes) {
    r.present = true;
    r.attributes = *attributes & kStoredAttributes;
  } else {
    r = Load(host, fd);
  }
  if (!r.present) {
    // What an entry without a record shows; a handle is always a file's.
    struct stat st;
    // When lstat fails, the attributes stay 0.
    if (fd >= 0) r.attributes = FILE_ATTRIBUTE_ARCHIVE;
    else if (::lstat(host.c_str(), &st) == 0) r.attributes = S_ISDIR(st.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  }
  r.creation = (static_cast<ULONGLONG>(creation.dwHighDateTime) << 32) | creation.dwLowDateTime;
  int err = Store(host, fd, r);
  if (err == ENOTSUP || err == EOPNOTSUPP) return ERROR_SUCCESS;  // the birth time stays
  return err ? ErrnoToError(err) : ERROR_SUCCESS;
}

void CopyStoredMeta(const std::string& fromHost, const struct stat& fromSt, int toFd, bool withCreation) {
  Record r = Load(fromHost, -1);
  // With no record and no creation time wanted there is nothing to carry over, so the target keeps
  // its own defaults.
  if (!r.present && !withCreation) return;
  if (!r.present) r.attributes = S_ISDIR(fromSt.st_mode) ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  if (withCreation) {
    // A move stores the effective creation time, even one taken from the host's birth time, so it
    // stays fixed on the target; a copy stores 0 and shows the new file's own time.
    FILETIME c = ReadCreationTime(fromHost, -1, fromSt);
    r.creation = (static_cast<ULONGLONG>(c.dwHighDateTime) << 32) | c.dwLowDateTime;
  } else {
    r.creation = 0;
  }
  Store(fromHost, toFd, r);
}

}  // namespace ce::detail
