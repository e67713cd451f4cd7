// CE paths of the panel's file system and the host paths behind them.
//
// "\MMCMemory\a.txt" is fs/MMCMemory/a.txt; an attached external volume lives in its host folder;
// any other top-level name lives in fs/ itself (the object store). Lookup folds case segment by
// segment, a new last segment keeps the case given, and nothing ever resolves outside the panel:
// "." and "..", device names, control characters and links under the panel are refused.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ce/types.h"
#include "../host/fd.h"

namespace ce::detail {

struct ResolvedPath {
  std::string host;          // host path of the entry (it may not exist yet)
  std::wstring ce;           // normalised CE path: "\MMCMemory\Sub\a.txt", existing segments in their stored case
  std::wstring name;         // last segment (empty for the root)
  std::wstring volume;       // the volume's configured name; empty for the root and the object store
  bool external = false;     // the volume is a medium that can be detached
  std::string panelRoot;
  std::string volumeHost;    // host folder of the volume (fs/ for the object store)
  std::uint64_t capacity = 0;
  bool isRoot = false;       // "\" itself
  bool isVolumeRoot = false; // the top folder of a volume
  bool offline = false;      // names an external volume that is not attached (nothing exists there)
  bool exists = false;
  struct stat st {};         // lstat of the entry when it exists

  bool IsDir() const { return exists && S_ISDIR(st.st_mode); }
  bool IsFile() const { return exists && S_ISREG(st.st_mode); }
  // Roots and volume folders cannot be created, removed, moved or written as files.
  bool IsFixed() const { return isRoot || isVolumeRoot; }
};


// Splits "\dir\pattern" into the folder and its last segment (which may hold '*' and '?').
// The folder part is resolved as above; the pattern is checked for forbidden characters only.
std::optional<ResolvedPath> ResolvePanelPattern(std::wstring_view cePattern, std::wstring* pattern, DWORD* error);

// Checks one name: no control characters, no <>:"|?*\/, not "." or "..", at most 255 host bytes.
DWORD CheckName(std::wstring_view name, bool allowWildcards);

// Case-insensitive wildcard match ('*' any run, '?' one character); "*.*" matches every name.
bool MatchPattern(std::wstring_view pattern, std::wstring_view name);

// The entries of a panel folder as CE names with their host paths, links and special files left
// out; for the root, the attached volumes and the object store's entries.
struct FolderEntry {
  std::wstring name;
  std::string host;
  struct stat st {};
  std::optional<struct timespec> birth;  // where the host keeps one
};
std::optional<std::vector<FolderEntry>> ListPanelFolder(const ResolvedPath& folder, DWORD* error);
// The same entries handed to `visit` one at a time, none held; `wanted`, when given, picks entries
// by name before anything else is read of them. False (error set) when the folder cannot be read.
bool ListPanelFolderEach(const ResolvedPath& folder, DWORD* error, const std::function<void(FolderEntry&)>& visit,
                         const std::function<bool(const std::wstring&)>& wanted = {});

// The one entry of a panel folder named `name` (no wildcards; case folded), as a listing would show
// it, found without reading the folder. Errors: 2 not there, 3 the folder is not there.
std::optional<FolderEntry> FindPanelEntry(const ResolvedPath& folder, const std::wstring& name, DWORD* error);

// A change the process makes to a folder's names, told to the name tables that spare lookups of
// names not there yet a listing: made just before the host call, Done() once it succeeded. Every
// panel process counts its changes to a folder in a counter the panel's processes share; a table
// holds while the counter stands where it was read. An addition holds the folder's lock from here
// to the end of the change, so that two processes never add two names differing only in case.
struct FolderStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  bool operator==(const FolderStamp& o) const {
    return dev == o.dev && ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};
class OwnNameChange {
 public:
  OwnNameChange(const std::string& hostEntry, bool added);
  // Another name of the same folder changed by the same host call (a rename within the folder).
  void Also(const std::string& hostEntry, bool added);
  // For an addition: the name, or another case of it, is in the folder now (looked up under the
  // folder's lock). The caller looks the path up again instead of adding the name.
  bool NameTaken() const;
  // The same lookup, with the name found (and its lstat) or ENOENT: a current table of the folder
  // answers it without a look at the name. `exactMissing`: the exact name was seen missing before
  // the lock.
  std::optional<std::string> FindUnderLock(struct stat* st, int* err, bool exactMissing) const;
  void Done();

 private:
  std::string dir_;
  std::vector<std::pair<std::string, bool>> edits_;
  std::optional<FolderStamp> before_;
  host::Fd lock_;
};
// Resolves a CE path ('/' is taken as '\'; a path without a leading '\' starts at the root). Every
// segment but the last must exist as a folder (else error 3); the last may be missing (exists is
// false). Errors: 123 bad name, 206 too long, 5 a link or special file on the way, 3 a missing
// folder or detached volume on the way, 21 no panel.
// `addition`, for a call that adds the last name when it is missing: the last name is looked up
// once, under the folder's lock, and when it is missing the change holding that lock is left in
// *addition for the caller to make (NameTaken() need not be asked). `likelyNew`: the name is
// expected missing, so the lock is taken before any lookup of it; otherwise only once the exact
// name proved missing (an existing name then costs no lock).
std::optional<ResolvedPath> ResolvePanelPath(std::wstring_view cePath, DWORD* error,
                                             std::optional<OwnNameChange>* addition = nullptr,
                                             bool likelyNew = false);

// The entry `name` in the folder of `sibling` (an entry resolved just before, neither a root nor in
// the root, where names can be volumes), looked up as ResolvePanelPath looks up a last segment,
// without resolving the folder again. Errors as there.
std::optional<ResolvedPath> ResolveSibling(const ResolvedPath& sibling, std::wstring_view name, DWORD* error,
                                           std::optional<OwnNameChange>* addition = nullptr,
                                           bool likelyNew = false);

// Opens a resolved entry so that no link on the way is followed, even one planted after the
// lookup: the host path is walked from the volume's folder without crossing a link. -1 and errno
// on failure (ELOOP/EXDEV for a link on the way, ELOOP for a file with a second name). `st`, when
// given, gets the fstat of the opened file (before a truncation the flags ask for); for a file the
// open made (O_CREAT|O_EXCL, or O_TMPFILE in the folder `where`), only its type, one name and size 0.
int OpenResolved(const ResolvedPath& where, int flags, mode_t mode = 0, struct stat* st = nullptr);

// A regular file with more than one name: planted from outside (the emulator makes no hard links).
inline bool PlantedHardLink(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink > 1; }

// errno of a failed host call as a CE error code.
DWORD ErrnoToError(int err);

}  // namespace ce::detail
