// Files and folders of the host, for the floor's own state: records, logs, device images, locks.
// Every call that touches file data goes through host/calls.h, where tests can fail it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fd.h"

namespace ce::host {

// ---- Paths -------------------------------------------------------------------------------------
bool Exists(const std::string& path);  // without following a link
bool IsDir(const std::string& path);   // a folder, not a link to one
bool IsFifo(const std::string& path);
// This process may run it.
bool IsExecutable(const std::string& path);
// mkdir -p; true when the folder exists afterwards.
bool MakeDirs(const std::string& path);
// Removes a tree: files, folders, links (never followed).
void RemoveTree(const std::string& path);
// Removes everything inside a folder; the folder stays.
void EmptyFolder(const std::string& dir);
// Removes a file; true when it is gone (or was never there).
bool Remove(const std::string& path);
bool Rename(const std::string& from, const std::string& to);
// A second name for a file; false when to exists already (or links are refused).
bool Link(const std::string& from, const std::string& to);
void SetMode(const std::string& path, unsigned mode);
// The absolute path without links, "." or ".."; nullopt when it does not resolve.
std::optional<std::string> RealPath(const std::string& path);
// The absolute, lexically normal form of a path, without a trailing '/'.
std::string AbsolutePath(const std::string& path);
// Folder and last segment of a path.
std::string Parent(const std::string& path);
// The host user that owns path (a link itself, not followed); none when it is not there.
std::optional<unsigned> OwnerOf(const std::string& path);
// Why the folder at path may not hold this host user's private state, or none when it may: another
// user owns it or may write in it, or another user could put a folder of theirs in its place
// through a folder above it that they own or may write in (a sticky folder, such as /tmp, lets
// nobody move another's entries). A folder not made yet is judged by the folders above it.
std::optional<std::string> UnsafeFolderReason(const std::string& path);

// ---- Folders ----------------------------------------------------------------------------------
enum class EntryKind { File, Folder, Link, Fifo, Other };
struct FolderEntry {
  std::string name;
  EntryKind kind;
};
// The entries of a folder, without "." and ".."; nullopt (errno set) when it cannot be read. The one
// directory walk of the platform: every listing and every recursive walk is built on it.
std::optional<std::vector<FolderEntry>> ListFolder(const std::string& dir);
bool FolderIsEmpty(const std::string& dir);
// Visits root and every entry below it, depth-first, folders before their entries, links never
// followed, at most 256 levels deep; visit answers false to stop the walk.
void Walk(const std::string& root, const std::function<bool(const std::string& path, EntryKind kind)>& visit);
// Copies a tree to a new place (folders and regular files; links and special files are no part of
// it) with modes and times; withCopy sees each source path and the open copy, for what else must
// travel with it. 0 or the errno; a partial copy stays for the caller to remove.
int CopyTree(const std::string& from, const std::string& to,
             const std::function<void(const std::string& source, int copy)>& withCopy);

// ---- Whole files --------------------------------------------------------------------------------
std::optional<std::string> ReadFile(const std::string& path);
// Writes beside the target and renames it in, so a reader never sees half a file. durable: the
// bytes reach the disk before the rename (state kept across boots); run/ state need not.
bool WriteFileAtomic(const std::string& path, std::string_view content, bool durable = true);
// Puts content at path unless a file is there already (another process was first): written beside
// and linked in. False when path was taken or the write failed.
bool CreateExclusive(const std::string& path, std::string_view content);
// Appends text with one write, so lines of several processes never mix; makes the folder first.
bool AppendToFile(const std::string& path, std::string_view text);
// fsync of a file or a folder; a missing path counts as synced when mayBeMissing.
bool SyncPath(const std::string& path, bool mayBeMissing = false);

// ---- Open files ---------------------------------------------------------------------------------
enum OpenFlags : unsigned {
  kRead = 1,
  kWrite = 2,          // read and write
  kCreate = 4,
  kExclusive = 8,      // with kCreate: fails when the file exists
  kTruncate = 16,
  kAppend = 32,
  kNoFollow = 64,
  kNonBlocking = 128,
  kDirectory = 256,    // a folder, for locking or syncing
};
Fd OpenFile(const std::string& path, unsigned flags, unsigned mode = 0644);
// Writes everything (retrying after interruptions and short writes); false on an error.
bool WriteAll(int fd, const void* data, std::size_t size);
// Reads up to size bytes at offset, fewer only at the end; -1 on an error.
long ReadAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);
std::optional<std::uint64_t> FileSize(int fd);
bool Resize(int fd, std::uint64_t size);
bool SyncFile(int fd);
// Copies the bytes of one open file into another from their current positions (in the kernel where
// it can, plain reads and writes where it cannot); 0 or the errno.
int CopyData(int from, int to);
// An anonymous file in memory (a section without a name).
Fd MemoryFile(const char* name);

// What tells a file apart from the one that replaced it (a new inode) or from itself rewritten
// in place (time, size).
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t size = 0;
  bool operator==(const FileStamp&) const = default;
};
std::optional<FileStamp> Stamp(const std::string& path);
std::optional<FileStamp> Stamp(int fd);

// ---- Locks ----------------------------------------------------------------------------------------
// Whole-file advisory locks: they serialise the panel's processes and die with their process.
enum class LockKind { Shared, Exclusive };
// Waits for the lock unless wait is false (then false when another holds it).
bool LockFile(int fd, LockKind kind, bool wait = true);

// A lock on a lock file (made, with its folder, when missing) for the owner's lifetime.
class FileLock {
 public:
  explicit FileLock(const std::string& path, LockKind kind = LockKind::Exclusive);
  bool ok() const { return fd_.ok(); }

 private:
  Fd fd_;
};

}  // namespace ce::host
