// What the panel keeps about a file beyond its bytes: the attribute bits (read-only, hidden,
// system, archive, temporary) and the creation time. The host has no settable birth time, so both
// live in one extended attribute of the host file; where the host file system has none, read-only
// falls back to the write bits of the host mode and the creation time to the host's birth time.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include "ce/types.h"

namespace ce::detail {

// Attribute bits the panel stores for an entry (FILE_ATTRIBUTE_DIRECTORY is derived, never stored).
constexpr DWORD kStoredAttributes = 0x1 | 0x2 | 0x4 | 0x20 | 0x100;

// The CE attributes of an entry (lstat data in st); fd may be -1.
DWORD ReadAttributes(const std::string& host, int fd, const struct stat& st);
// Stores the attribute bits (those outside kStoredAttributes are ignored); 0 or a CE error.
DWORD WriteAttributes(const std::string& host, int fd, const struct stat& st, DWORD attributes);

FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);

FILETIME ReadCreationTime(const std::string& host, int fd, const struct stat& st);
// The lstat data of the entry at `host` and its birth time where the host keeps one, in one call;
// false (errno set) when it cannot be read.
bool StatWithBirth(const std::string& host, struct stat* st, std::optional<struct timespec>* birth);
// Both attributes and creation time of an entry, the stored record read once; `birth` as
// StatWithBirth gave it (without one the host is asked).
void ReadEntryMeta(const std::string& host, const struct stat& st, const std::optional<struct timespec>& birth,
                   DWORD* attributes, FILETIME* creation);
// fd: an open file's (a handle is never a folder's), or -1 for the entry at `host`.
// `attributes`: the entry's stored attributes when the caller knows them (a file nobody else can
// reach yet), so that they need not be read.
DWORD WriteCreationTime(const std::string& host, int fd, const FILETIME& creation,
                        std::optional<DWORD> attributes = std::nullopt);

// Gives a file the attributes of another entry (a copy), and its creation time too (a move).
void CopyStoredMeta(const std::string& fromHost, const struct stat& fromSt, int toFd, bool withCreation);

}  // namespace ce::detail
