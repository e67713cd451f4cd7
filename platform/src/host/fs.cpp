/*
 * Wraps the host's file system for the platform: queries, tree walks and copies, whole-file reads
 * and writes, descriptor I/O and locks. Opens, reads, writes, renames, unlinks, syncs and
 * truncations go through the sys:: calls so that armed faults reach them, while stat, access,
 * chmod, link, futimens, memfd_create and flock call the host directly. The recursive helpers
 * RemoveTree, WalkFrom and CopyFrom build on ListFolder, and the whole-file writers build on
 * WriteAll. UnsafeFolderReason checks a folder and every folder above it, both as named and where
 * links lead.
 */
#include "host/fs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "host/calls.h"

namespace ce::host {

// The old descriptor is closed before the new one is held. Close errors are ignored here; Close is
// the call that reports them.
void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// The owner is emptied before close runs, so neither a later Reset nor the destructor closes that
// number again, even when close failed.
bool Fd::Close() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0;
}

namespace {

// lstat judges a link as itself, so Exists is true for a dangling link and IsDir is false for a
// link to a folder.
bool LStat(const std::string& path, struct stat& st) { return ::lstat(path.c_str(), &st) == 0; }

EntryKind KindOf(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISFIFO(mode)) return EntryKind::Fifo;
  return EntryKind::Other;
}

// Uses readdir's type where the file system gives one. DT_UNKNOWN costs an lstat of the entry, and
// an entry gone by then counts as Other.
EntryKind KindOf(unsigned char type, const std::string& path) {
  switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_LNK: return EntryKind::Link;
    case DT_FIFO: return EntryKind::Fifo;
    case DT_UNKNOWN: {
      struct stat st;
      return LStat(path, st) ? KindOf(st.st_mode) : EntryKind::Other;
    }
    default: return EntryKind::Other;
  }
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Every descriptor gets O_CLOEXEC. kWrite alone chooses between O_RDWR and O_RDONLY, so there is
// no write-only mode.
int OpenFlagsOf(unsigned flags) {
  int f = O_CLOEXEC;
  f |= (flags & kWrite) ? O_RDWR : O_RDONLY;
  if (flags & kCreate) f |= O_CREAT;
  if (flags & kExclusive) f |= O_EXCL;
  if (flags & kTruncate) f |= O_TRUNC;
  if (flags & kAppend) f |= O_APPEND;
  if (flags & kNoFollow) f |= O_NOFOLLOW;
  if (flags & kNonBlocking) f |= O_NONBLOCK;
  if (flags & kDirectory) f |= O_DIRECTORY;
  return f;
}

// The modification time folds into one nanosecond count: 2 s and 500 ns gives 2'000'000'500.
FileStamp StampOf(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace

bool Exists(const std::string& path) {
  struct stat st;
  return LStat(path, st);
}

bool IsDir(const std::string& path) {
  struct stat st;
  return LStat(path, st) && S_ISDIR(st.st_mode);
}

bool IsFifo(const std::string& path) {
  struct stat st;
  return LStat(path, st) && S_ISFIFO(st.st_mode);
}

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// Makes each prefix that ends before a slash, then the whole path. For "/a/b" the search starts
// past the leading slash, so the first cut is at 2: "/a" is made, then "/a/b". EEXIST from a
// prefix made meanwhile is no error; the result is whether path is a folder at the end.
bool MakeDirs(const std::string& path) {
  if (path.empty() || IsDir(path)) return !path.empty();
  for (std::size_t cut = path.find('/', 1);; cut = path.find('/', cut + 1)) {
    std::string part = path.substr(0, cut);
    if (!part.empty() && !IsDir(part) && sys::MakeDir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    if (cut == std::string::npos) break;
  }
  return IsDir(path);
}

// Removes depth first, a folder's entries before the folder. A link is unlinked and never
// followed. Failures are not reported, so a folder that could not be emptied stays.
void RemoveTree(const std::string& path) {
  struct stat st;
  if (!LStat(path, st)) return;
  if (S_ISDIR(st.st_mode)) {
    if (auto entries = ListFolder(path))
      for (const auto& e : *entries) RemoveTree(path + "/" + e.name);
    sys::RemoveDir(path.c_str());
  } else {
    sys::Unlink(path.c_str());
  }
}

void EmptyFolder(const std::string& dir) {
  if (auto entries = ListFolder(dir))
    for (const auto& e : *entries) RemoveTree(dir + "/" + e.name);
}

// A path already gone counts as removed.
bool Remove(const std::string& path) { return sys::Unlink(path.c_str()) == 0 || errno == ENOENT; }

bool Rename(const std::string& from, const std::string& to) { return sys::Rename(from.c_str(), to.c_str()) == 0; }

bool Link(const std::string& from, const std::string& to) { return ::link(from.c_str(), to.c_str()) == 0; }

void SetMode(const std::string& path, unsigned mode) { ::chmod(path.c_str(), static_cast<mode_t>(mode)); }

// Resolves every link and dot segment; gives nullopt when any part is missing.
std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), resolved)) return std::nullopt;
  return std::string(resolved);
}

// Works on the string only: links are not resolved, and the path need not exist. From /x, "a/b/"
// gives "/x/a/b". On error the path comes back as given.
std::string AbsolutePath(const std::string& path) {
  std::error_code ec;
  std::string out = std::filesystem::absolute(path, ec).lexically_normal().string();
  if (ec) out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Works on the string only: "a" gives ".", "/a" gives "/", and "/a/" gives "/a".
std::string Parent(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::optional<unsigned> OwnerOf(const std::string& path) {
  struct stat st;
  if (!LStat(path, st)) return std::nullopt;
  return static_cast<unsigned>(st.st_uid);
}

namespace {

// Group members other than this user may write where the group may: unless the group is this
// user's own (its primary group, with no members listed), as where every user has a group of one.
bool GroupIsOthers(gid_t gid) {
  // Any group other than this process's effective group counts as others, and so does a group
  // whose lookup fails.
  if (gid != ::getegid()) return true;
  std::vector<char> buffer(16384);
  group entry{};
  group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return true;
  // Any listed member counts, even one that is this user.
  return found->gr_mem && found->gr_mem[0];
}

bool OthersMayWrite(const struct stat& st) {
  return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && GroupIsOthers(st.st_gid));
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user with no entry is named "uid N".
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_name;
  return "uid " + std::to_string(uid);
}

// A folder above the panel's: its owner (other than root and this user) or anyone who may write in
// it could move the panel's folder away and put another in its place, unless it is sticky.
std::optional<std::string> UnsafeAbove(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return std::nullopt;  // judged where it resolves
  // Only root and this user pass. Any other owner could change the mode and then replace the
  // entries.
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return folder + " belongs to " + UserName(st.st_uid) + ", who could replace what lies in it";
  // The sticky bit lets only an entry's owner rename or remove it, so a root-owned world-writable
  // sticky folder passes.
  if (OthersMayWrite(st) && !(st.st_mode & S_ISVTX))
    return "other users may write in " + folder + " and so replace what lies in it";
  return std::nullopt;
}

// Checks folder first and then each parent up to and including "/", stopping at the first folder
// that fails.
std::optional<std::string> UnsafeChain(const std::string& folder) {
  for (std::string above = folder;;) {
    if (auto why = UnsafeAbove(above)) return why;
    if (above == "/") return std::nullopt;
    above = Parent(above);
  }
}

}  // namespace

// Finds the deepest part of the path that exists. If the path itself exists, it must be this
// user's and not writable by others. With only /srv present, /srv/panel/data checks the chain from
// /srv itself, not from its parent.
std::optional<std::string> UnsafeFolderReason(const std::string& path) {
  const std::string absolute = AbsolutePath(path);
  struct stat st;
  std::string existing = absolute;
  while (existing != "/" && ::stat(existing.c_str(), &st) != 0) existing = Parent(existing);
  if (existing == absolute) {
    if (st.st_uid != ::geteuid()) return absolute + " belongs to " + UserName(st.st_uid);
    if (OthersMayWrite(st)) return "other users may write in " + absolute;
  }
  // The folders above it as named, and those above where the links lead.
  const std::string above = existing == absolute ? Parent(absolute) : existing;
  if (auto why = UnsafeChain(above)) return why;
  // When links lie on the way, the folders above the resolved location are checked too, not just
  // those along the name.
  if (auto real = RealPath(existing); real && *real != existing)
    return UnsafeChain(existing == absolute ? Parent(*real) : *real);
  return std::nullopt;
}

// Gives the names without "." and ".."; nullopt when the folder cannot be opened, and an empty
// list when it holds nothing.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
  if (!d) return std::nullopt;
  std::vector<FolderEntry> out;
  while (dirent* e = ::readdir(d.get())) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    out.push_back({std::string(name), KindOf(e->d_type, dir + "/" + std::string(name))});
  }
  return out;
}

namespace {

// Visits a folder before its entries. A visit that returns false clears going, which stops every
// remaining call of the recursion, not just this branch. Links are visited but never entered. Past
// depth 256 the walk goes no deeper and reports nothing.
void WalkFrom(const std::string& path, EntryKind kind, int depth, bool& going,
              const std::function<bool(const std::string&, EntryKind)>& visit) {
  if (!going || depth > 256) return;
  if (!visit(path, kind)) {
    going = false;
    return;
  }
  if (kind != EntryKind::Folder) return;
  if (auto entries = ListFolder(path))
    for (const auto& e : *entries) WalkFrom(path + "/" + e.name, e.kind, depth + 1, going, visit);
}

// Returns 0 or the first errno, and what was copied so far stays. Links, FIFOs and other kinds are
// skipped with success. A folder's times are set last, after its entries, because creating them
// changes its mtime.
int CopyFrom(const std::string& from, const std::string& to, int depth,
             const std::function<void(const std::string&, int)>& withCopy) {
  struct stat st;
  if (depth > 256) return ELOOP;
  if (!LStat(from, st)) return errno;
  if (S_ISDIR(st.st_mode)) {
    // The target must not exist: an existing folder fails with EEXIST and is not merged into.
    if (sys::MakeDir(to.c_str(), 0777) != 0) return errno;
    auto entries = ListFolder(from);
    if (!entries) return errno;
    for (const auto& e : *entries)
      if (int err = CopyFrom(from + "/" + e.name, to + "/" + e.name, depth + 1, withCopy)) return err;
    Fd fd(sys::Open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok()) {
      // withCopy runs on the open copy before the times are set, so anything it changes there does
      // not move the copy's times away from the source's.
      withCopy(from, fd.get());
      struct timespec times[2] = {st.st_atim, st.st_mtim};
      ::futimens(fd.get(), times);
    }
    return 0;
  }
  if (!S_ISREG(st.st_mode)) return 0;
  Fd in(sys::Open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in.ok()) return errno;
  // O_EXCL makes an existing target fail rather than be overwritten. Masking with 0777 drops the
  // setuid, setgid and sticky bits.
  Fd out(sys::Open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777));
  if (!out.ok()) return errno;
  int err = CopyData(in.get(), out.get());
  if (!err) {
    withCopy(from, out.get());
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
  }
  return err;
}

}  // namespace

// A missing root visits nothing. A root that is a link is visited as a link and not entered.
void Walk(const std::string& root, const std::function<bool(const std::string& path, EntryKind kind)>& visit) {
  struct stat st;
  if (!LStat(root, st)) return;
  bool going = true;
  WalkFrom(root, KindOf(st.st_mode), 0, going, visit);
}

int CopyTree(const std::string& from, const std::string& to,
             const std::function<void(const std::string& source, int copy)>& withCopy) {
  return CopyFrom(from, to, 0, withCopy);
}

// Tries copy_file_range in chunks of 1 GiB until it returns 0 at the source's end. On EXDEV,
// EINVAL, ENOSYS or EOPNOTSUPP it falls back to a read and write loop of 1 MiB. Neither way uses
// offsets, so the fallback goes on from wherever the positions stand.
int CopyData(int from, int to) {
  for (;;) {
    ssize_t n = sys::CopyRange(from, to, 1 << 30);
    if (n > 0) continue;
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
    return errno;
  }
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = sys::Read(from, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // A write that returned 0 sets no errno; EIO is returned whenever errno is 0.
    if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(n))) return errno ? errno : EIO;
  }
}

// Also false when the folder cannot be listed, so a missing folder is not empty.
bool FolderIsEmpty(const std::string& dir) {
  auto entries = ListFolder(dir);
  return entries && entries->empty();
}

// Reads the whole file in 64 KiB pieces. Gives nullopt on an open or read failure, and an empty
// string for an empty file.
std::optional<std::string> ReadFile(const std::string& path) {
  Fd fd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = sys::Read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Writes a sibling temp file named with the process id, then renames it over path, so readers see
// either the old content or the new, never a mix. durable adds an fsync before the rename. The
// folder's entry is not synced here; SyncPath can do that. The temp file is removed on any
// failure.
bool WriteFileAtomic(const std::string& path, std::string_view content, bool durable) {
  std::string tmp = path + ".tmp." + std::to_string(::getpid());
  Fd fd(sys::Open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.ok()) return false;
  bool ok = WriteAll(fd.get(), content.data(), content.size());
  ok = ok && (!durable || sys::Sync(fd.get()) == 0);
  // Close comes before the rename, and a close error fails the whole write.
  ok = fd.Close() && ok;
  ok = ok && sys::Rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) sys::Unlink(tmp.c_str());
  return ok;
}

// link fails with EEXIST when path exists, so of several racing writers only one publishes. The
// thread id in the temp name keeps threads of one process apart, and path appears only with its
// content complete.
bool CreateExclusive(const std::string& path, std::string_view content) {
  std::string tmp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(::gettid());
  if (!WriteFileAtomic(tmp, content, false)) return false;
  bool published = ::link(tmp.c_str(), path.c_str()) == 0;
  // Hard links may be refused by the host file system; a rename loses no more than a race.
  if (!published && errno != EEXIST) published = sys::Rename(tmp.c_str(), path.c_str()) == 0;
  // After a link, path still names the same file, so the temp name goes in every case.
  sys::Unlink(tmp.c_str());
  return published;
}

// A missing parent is made and the open tried once more. There is a single write call: a short
// write returns false and leaves the written part in the file.
bool AppendToFile(const std::string& path, std::string_view text) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
  Fd fd(sys::Open(path.c_str(), kFlags, 0644));
  if (!fd.ok() && MakeDirs(Parent(path))) fd.Reset(sys::Open(path.c_str(), kFlags, 0644));
  if (!fd.ok()) return false;
  return sys::Write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A read-only open also works on folders, so this can sync a folder's entries after a rename. With
// mayBeMissing, an absent path counts as synced.
bool SyncPath(const std::string& path, bool mayBeMissing) {
  Fd fd(sys::Open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return mayBeMissing && errno == ENOENT;
  return sys::Sync(fd.get()) == 0;
}

// flags are the k* bits that OpenFlagsOf maps; mode matters only with kCreate.
Fd OpenFile(const std::string& path, unsigned flags, unsigned mode) {
  return Fd(sys::Open(path.c_str(), OpenFlagsOf(flags), static_cast<mode_t>(mode)));
}

// Retries EINTR. A write of 0 bytes ends the loop as a failure instead of spinning.
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = sys::Write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads at an absolute offset without moving the file position. A short count means the end of the
// file, and -1 means an error, even after some bytes were read.
long ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  auto* p = static_cast<char*>(buffer);
  while (got < size) {
    ssize_t n = sys::PRead(fd, p + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long>(got);
}

std::optional<std::uint64_t> FileSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

bool Resize(int fd, std::uint64_t size) { return sys::Truncate(fd, static_cast<off_t>(size)) == 0; }

bool SyncFile(int fd) { return sys::Sync(fd) == 0; }

Fd MemoryFile(const char* name) { return Fd(::memfd_create(name, MFD_CLOEXEC)); }

// Follows links, unlike the lstat queries. Two stamps differ when the file was replaced (device or
// inode) or changed (mtime or size).
std::optional<FileStamp> Stamp(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

std::optional<FileStamp> Stamp(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return StampOf(st);
}

// flock locks belong to the open file description, so two opens of one file in one process
// contend. Without wait, a held lock fails at once; EINTR is retried either way.
bool LockFile(int fd, LockKind kind, bool wait) {
  int op = (kind == LockKind::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
  for (;;) {
    if (::flock(fd, op) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Creates the lock file, and its folder if needed, then takes the lock, which lasts while fd_
// stays open. A failed open or lock is not reported here.
FileLock::FileLock(const std::string& path, LockKind kind) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_CLOEXEC;
  fd_.Reset(sys::Open(path.c_str(), kFlags, 0600));
  if (!fd_.ok() && MakeDirs(Parent(path))) fd_.Reset(sys::Open(path.c_str(), kFlags, 0600));
  if (fd_.ok()) LockFile(fd_.get(), kind);
}

}  // namespace ce::host
