/*
 * Wraps the host's file system calls so tests can make them fail: each wrapper asks Due whether an
 * armed fault matches its kind of call and its file, and if one does it fails with that fault's
 * errno, or for a write passes on half the bytes; otherwise it makes the real call.
 * InjectHostFault adds faults and ClearHostFaults removes them all and zeroes the count that
 * HostFaultsTaken reports. gArmed lets every call skip the mutex while nothing is armed.
 * RouteDatabaseCalls points SQLite's unix VFS at these wrappers once, so the database's own file
 * calls meet the same faults.
 */
#include "host/calls.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "panel/host_faults.h"

namespace ce::host::sys {
namespace {

// seen counts the calls that matched this fault; fired counts the failures it has delivered.
struct Armed {
  HostFault fault;
  int seen = 0;
  int fired = 0;
};

struct Faults {
  std::mutex mutex;
  std::vector<Armed> armed;
};
Faults& TheFaults() {
  static auto* faults = new Faults;  // calls may come from atexit code
  return *faults;
}
// Stored with release after each change to the list, so a caller that sees a nonzero count reaches
// the list only under its mutex.
std::atomic<int> gArmed{0};  // faults armed: the fast path skips everything while 0
std::atomic<int> gTaken{0};

std::string FdPath(int fd) {
  char buffer[4096];
  // readlink does not add a terminator; the length it returns builds the string, and a failure
  // gives an empty string.
  ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

struct Outcome {
  int error;
  bool shortWrite;
};

// The fault due for this call, if one is. path names the file (a rename names two), or fd the open
// file it works on.
std::optional<Outcome> Due(HostCall call, const char* path, int fd = -1, const char* second = nullptr) {
  if (gArmed.load(std::memory_order_acquire) == 0) return std::nullopt;
  auto& faults = TheFaults();
  std::lock_guard lock(faults.mutex);
  std::optional<std::string> where;
  for (auto& a : faults.armed) {
    if (a.fault.call != call) continue;
    if (!a.fault.path.empty()) {
      // The file's name is worked out once per call and only when some fault filters by path; a
      // match is a substring of either name, so a rename matches on its source or its target.
      if (!where) where = path ? std::string(path) : fd >= 0 ? FdPath(fd) : std::string();
      bool named = where->find(a.fault.path) != std::string::npos ||
                   (second && std::string_view(second).find(a.fault.path) != std::string_view::npos);
      if (!named) continue;
    }
    // A fault fires from the nth matching call on, at most count times, or without limit when
    // count is negative. With nth 3 and count 1, calls one and two pass, call three fails, and
    // call four passes. The first fault that fires ends the search, so faults later in the list do
    // not count that call.
    if (++a.seen < a.fault.nth || (a.fault.count >= 0 && a.fired >= a.fault.count)) continue;
    ++a.fired;
    gTaken.fetch_add(1);
    return Outcome{a.fault.error, a.fault.shortWrite};
  }
  return std::nullopt;
}

template <typename T>
T Failed(int error) {
  errno = error;
  return static_cast<T>(-1);
}

// A write that a fault cuts short: half the bytes, or the error.
template <typename Op>
ssize_t WriteCall(const char* path, int fd, std::size_t size, Op op) {
  if (auto due = Due(HostCall::Write, path, fd)) {
    if (!due->shortWrite) return Failed<ssize_t>(due->error);
    // A short write passes on half the size, 10 bytes becoming 5; a size of 0 or 1 is left whole,
    // and the real call still runs.
    if (size >= 2) size /= 2;
  }
  return op(size);
}

}  // namespace

int Open(const char* path, int flags, mode_t mode) {
  if (auto due = Due(HostCall::Open, path)) return Failed<int>(due->error);
  return ::open(path, flags, mode & kOwnerOnly);
}

int OpenBeneath(int dir, const std::string& relative, int flags, mode_t mode, const std::string& fullPath) {
  // The fault is matched on fullPath, since relative only has meaning beside dir.
  if (auto due = Due(HostCall::Open, fullPath.c_str())) return Failed<int>(due->error);
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags);
  // openat2 takes a mode only with O_CREAT or O_TMPFILE and rejects any other nonzero mode.
  how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode & kOwnerOnly : 0;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how);
  // On a kernel without openat2 the call falls back to plain openat with the same flags.
  if (fd < 0 && errno == ENOSYS) fd = ::openat(dir, relative.c_str(), flags, mode & kOwnerOnly);
  return static_cast<int>(fd);
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
  if (auto due = Due(HostCall::Read, nullptr, fd)) return Failed<ssize_t>(due->error);
  return ::read(fd, buffer, size);
}

ssize_t PRead(int fd, void* buffer, std::size_t size, off_t offset) {
  if (auto due = Due(HostCall::Read, nullptr, fd)) return Failed<ssize_t>(due->error);
  return ::pread(fd, buffer, size, offset);
}

ssize_t Write(int fd, const void* buffer, std::size_t size) {
  return WriteCall(nullptr, fd, size, [&](std::size_t n) { return ::write(fd, buffer, n); });
}

ssize_t PWrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  return WriteCall(nullptr, fd, size, [&](std::size_t n) { return ::pwrite(fd, buffer, n, offset); });
}

ssize_t CopyRange(int from, int to, std::size_t size) {
  // Counted as a write on the destination descriptor.
  return WriteCall(nullptr, to, size, [&](std::size_t n) { return ::copy_file_range(from, nullptr, to, nullptr, n, 0); });
}

int Sync(int fd) {
  if (auto due = Due(HostCall::Sync, nullptr, fd)) return Failed<int>(due->error);
  return ::fsync(fd);
}

int DataSync(int fd) {
  // fsync and fdatasync share one kind of fault.
  if (auto due = Due(HostCall::Sync, nullptr, fd)) return Failed<int>(due->error);
  return ::fdatasync(fd);
}

int Truncate(int fd, off_t size) {
  if (auto due = Due(HostCall::Truncate, nullptr, fd)) return Failed<int>(due->error);
  return ::ftruncate(fd, size);
}

int Rename(const char* from, const char* to) {
  if (auto due = Due(HostCall::Rename, from, -1, to)) return Failed<int>(due->error);
  return ::rename(from, to);
}

int RenameNoReplace(const char* from, const char* to) {
  if (auto due = Due(HostCall::Rename, from, -1, to)) return Failed<int>(due->error);
  // Fails with EEXIST instead of replacing an existing target.
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

int Unlink(const char* path) {
  if (auto due = Due(HostCall::Unlink, path)) return Failed<int>(due->error);
  return ::unlink(path);
}

int LinkUnnamed(int fd, const char* path) {
  if (auto due = Due(HostCall::Link, path, fd)) return Failed<int>(due->error);
  // The file itself needs a privilege; its entry under /proc needs none.
  if (::linkat(fd, "", AT_FDCWD, path, AT_EMPTY_PATH) == 0) return 0;
  // Any other error goes back to the caller unchanged; only these three lead to linking the /proc
  // entry.
  if (errno != EPERM && errno != ENOENT && errno != EINVAL) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW);
}

int MakeDir(const char* path, mode_t mode) {
  if (auto due = Due(HostCall::MakeDir, path)) return Failed<int>(due->error);
  return ::mkdir(path, mode & kOwnerOnly);
}

int RemoveDir(const char* path) {
  if (auto due = Due(HostCall::RemoveDir, path)) return Failed<int>(due->error);
  return ::rmdir(path);
}

namespace {

// The database engine's own calls, in the shapes its table of system calls expects.
int DbOpen(const char* path, int flags, int mode) { return Open(path, flags, static_cast<mode_t>(mode)); }
// These take SQLite's parameter types (size_t, an int mode) and pass them on to the wrappers
// above.
ssize_t DbRead(int fd, void* buffer, size_t size) { return Read(fd, buffer, size); }
ssize_t DbPRead(int fd, void* buffer, size_t size, off_t offset) { return PRead(fd, buffer, size, offset); }
ssize_t DbWrite(int fd, const void* buffer, size_t size) { return Write(fd, buffer, size); }
ssize_t DbPWrite(int fd, const void* buffer, size_t size, off_t offset) { return PWrite(fd, buffer, size, offset); }
int DbTruncate(int fd, off_t size) { return Truncate(fd, size); }
int DbUnlink(const char* path) { return Unlink(path); }
int DbMakeDir(const char* path, mode_t mode) { return MakeDir(path, mode); }
int DbRemoveDir(const char* path) { return RemoveDir(path); }

}  // namespace

void RouteDatabaseCalls() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* vfs = sqlite3_vfs_find("unix");
    // If the unix VFS is missing, older than version 3 or has no xSetSystemCall, nothing is
    // rerouted and the database makes the real calls.
    if (!vfs || vfs->iVersion < 3 || !vfs->xSetSystemCall) return;
    auto set = [vfs](const char* name, auto* call) {
      // Each wrapper is stored as SQLite's generic call pointer; SQLite casts it back to the
      // signature of the named call.
      vfs->xSetSystemCall(vfs, name, reinterpret_cast<sqlite3_syscall_ptr>(call));
    };
    // off_t is 64-bit here, so the 64-bit forms take the same functions.
    static_assert(sizeof(off_t) == 8);
    set("open", &DbOpen);
    set("read", &DbRead);
    set("pread", &DbPRead);
    set("pread64", &DbPRead);
    set("write", &DbWrite);
    set("pwrite", &DbPWrite);
    set("pwrite64", &DbPWrite);
    set("ftruncate", &DbTruncate);
    set("unlink", &DbUnlink);
    set("mkdir", &DbMakeDir);
    set("rmdir", &DbRemoveDir);
  });
}

}  // namespace ce::host::sys

namespace ce {

void InjectHostFault(const HostFault& fault) {
  auto& faults = host::sys::TheFaults();
  std::lock_guard lock(faults.mutex);
  // Each fault starts with both counters at zero and stays armed until ClearHostFaults.
  faults.armed.push_back({fault, 0, 0});
  host::sys::gArmed.store(static_cast<int>(faults.armed.size()), std::memory_order_release);
}

void ClearHostFaults() {
  auto& faults = host::sys::TheFaults();
  std::lock_guard lock(faults.mutex);
  faults.armed.clear();
  host::sys::gArmed.store(0, std::memory_order_release);
  // The count of delivered faults starts again at zero, so HostFaultsTaken covers only faults
  // armed since the last clear.
  host::sys::gTaken.store(0);
}

int HostFaultsTaken() { return host::sys::gTaken.load(); }

}  // namespace ce
