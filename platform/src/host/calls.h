// The host calls that touch file data, made in one place: every file operation of the platform
// (the panel's file system, the floor's records, the registry store's own files) goes through these
// functions, and tests arm faults on them (panel/host_faults.h). Each has the contract of the POSIX
// call it wraps: -1 and errno on failure. What they create (files, folders, the store's journal)
// belongs to the panel's host user alone, whatever the umask: a mode asked for keeps only its owner
// bits, so no other user of the host reads the panel's logins or replaces its flash images.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ce::host::sys {

constexpr mode_t kOwnerOnly = 0700;

int Open(const char* path, int flags, mode_t mode = 0);
// Opens dir/relative without following any link on the way, even one planted after a lookup
// (openat2 beneath dir; on kernels without it, openat with the last segment not followed).
// fullPath is what faults match.
int OpenBeneath(int dir, const std::string& relative, int flags, mode_t mode, const std::string& fullPath);
ssize_t Read(int fd, void* buffer, std::size_t size);
ssize_t PRead(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t Write(int fd, const void* buffer, std::size_t size);
ssize_t PWrite(int fd, const void* buffer, std::size_t size, off_t offset);
// copy_file_range from the current positions.
ssize_t CopyRange(int from, int to, std::size_t size);
int Sync(int fd);
int DataSync(int fd);
int Truncate(int fd, off_t size);
int Rename(const char* from, const char* to);
// Fails with EEXIST when the target exists (EINVAL where the file system cannot tell).
int RenameNoReplace(const char* from, const char* to);
int Unlink(const char* path);
// Gives the unnamed file open at fd (O_TMPFILE) the name `path`; EEXIST when the name is taken.
int LinkUnnamed(int fd, const char* path);
int MakeDir(const char* path, mode_t mode);
int RemoveDir(const char* path);

// Routes the registry store's database engine through these calls too (once per process), so a
// fault reaches its writes as it reaches ours.
void RouteDatabaseCalls();

}  // namespace ce::host::sys
