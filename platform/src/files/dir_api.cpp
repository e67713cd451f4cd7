// Calls on paths: folders, delete, move, copy, attributes, find and free space.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ce/file.h"
#include "files/file_object.h"
#include "files/in_use.h"
#include "files/meta.h"
#include "files/path.h"
#include "files/stream.h"
#include "files/usage.h"
#include "host/calls.h"
#include "host/fs.h"
#include "internal.h"

namespace ce {
namespace {

using namespace detail;

BOOL DirFailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::optional<ResolvedPath> Resolve(LPCWSTR path, DWORD* error) {
  if (!path) {
    *error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  return ResolvePanelPath(path, error);
}

bool ReadOnly(const ResolvedPath& r) { return (ReadAttributes(r.host, -1, r.st) & FILE_ATTRIBUTE_READONLY) != 0; }

// The last segment of a CE path as written (for a move that only changes the case of a name).
std::wstring LastSegment(std::wstring_view path) {
  std::wstring p(path);
  while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.pop_back();
  auto cut = p.find_last_of(L"\\/");
  return cut == std::wstring::npos ? p : p.substr(cut + 1);
}

std::string HostParent(const std::string& host) { return host.substr(0, host.rfind('/')); }

// True when two CE paths name entries of one folder by the same text (case aside), neither at the root.
bool SameFolder(std::wstring_view a, std::wstring_view b) {
  auto folder = [](std::wstring_view p) {
    while (!p.empty() && (p.back() == L'\\' || p.back() == L'/')) p.remove_suffix(1);
    auto cut = p.find_last_of(L"\\/");
    p = cut == std::wstring_view::npos ? std::wstring_view() : p.substr(0, cut);
    while (!p.empty() && (p.front() == L'\\' || p.front() == L'/')) p.remove_prefix(1);
    return std::wstring(p);
  };
  const std::wstring fa = folder(a), fb = folder(b);
  if (fa.empty() || fa.find_first_of(L"/") != std::wstring::npos || fb.find_first_of(L"/") != std::wstring::npos)
    return false;
  return EqualsNoCase(fa, fb);
}

// True when a file somewhere in the host tree is open in a panel process.
bool TreeHasOpenFile(const std::string& root) {
  bool open = false;
  host::Walk(root, [&](const std::string& path, host::EntryKind kind) {
    if (kind == host::EntryKind::File && FileIsOpen(path)) open = true;
    return !open;
  });
  return open;
}

// Copies a host tree to a new place on another host file system (a move between volumes), with
// what the panel keeps about each entry beyond its bytes.
int CopyTree(const std::string& from, const std::string& to) {
  return host::CopyTree(from, to, [](const std::string& source, int copy) {
    struct stat st;
    if (::lstat(source.c_str(), &st) == 0) CopyStoredMeta(source, st, copy, true);
  });
}

// What a search keeps of an entry until FindNextFileW hands it out: a few words and the name, not
// a whole WIN32_FIND_DATAW (over a kilobyte), so that a folder of many files costs little.
struct FoundEntry {
  std::wstring name;
  DWORD attributes = 0;
  FILETIME creation{}, access{}, write{};
  std::uint64_t size = 0;
};

struct FindObject : KernelObject {
  const char* Kind() const override { return "find"; }
  std::vector<FoundEntry> entries;
  std::size_t next = 0;
  VolumeMount mount;  // of the folder searched: a search on a medium that went answers an error
};

FoundEntry Found(const FolderEntry& e) {
  FoundEntry f;
  ReadEntryMeta(e.host, e.st, e.birth, &f.attributes, &f.creation);
  f.access = ToFileTime(e.st.st_atim);
  f.write = ToFileTime(e.st.st_mtim);
  if (S_ISREG(e.st.st_mode)) f.size = static_cast<std::uint64_t>(e.st.st_size);
  f.name = e.name;
  return f;
}

void FillFindData(const FoundEntry& f, WIN32_FIND_DATAW* d) {
  std::memset(d, 0, sizeof *d);
  d->dwFileAttributes = f.attributes;
  d->ftCreationTime = f.creation;
  d->ftLastAccessTime = f.access;
  d->ftLastWriteTime = f.write;
  d->nFileSizeHigh = static_cast<DWORD>(f.size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(f.size);
  std::size_t n = std::min<std::size_t>(f.name.size(), MAX_PATH - 1);
  std::copy_n(f.name.begin(), n, d->cFileName);
  d->cFileName[n] = L'\0';
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES* security) {
  (void)security;
  DWORD error = 0;
  auto r = Resolve(path, &error);
  if (!r) return DirFailBool(error);
  if (r->offline) return DirFailBool(ERROR_ACCESS_DENIED);
  if (r->exists) return DirFailBool(ERROR_ALREADY_EXISTS);
  if (DWORD e = CheckWriteGuard(r->ce)) return DirFailBool(e);
  OwnNameChange change(r->host, true);
  if (change.NameTaken()) return DirFailBool(ERROR_ALREADY_EXISTS);
  if (host::sys::MakeDir(r->host.c_str(), 0777) != 0)
    return DirFailBool(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrnoToError(errno));
  change.Done();
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  DWORD error = 0;
  auto r = Resolve(path, &error);
  if (!r) return DirFailBool(error);
  if (r->IsFixed()) return DirFailBool(ERROR_ACCESS_DENIED);
  if (!r->exists) return DirFailBool(ERROR_FILE_NOT_FOUND);
  if (!r->IsDir()) return DirFailBool(ERROR_DIRECTORY);
  if (DWORD e = CheckWriteGuard(r->ce)) return DirFailBool(e);
  if (ReadOnly(*r)) return DirFailBool(ERROR_ACCESS_DENIED);
  OwnNameChange change(r->host, false);
  if (host::sys::RemoveDir(r->host.c_str()) != 0)
    return DirFailBool(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ErrnoToError(errno));
  change.Done();
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  DWORD error = 0;
  auto r = Resolve(path, &error);
  if (!r) return DirFailBool(error);
  if (r->IsFixed() || r->IsDir()) return DirFailBool(ERROR_ACCESS_DENIED);
  if (!r->exists) return DirFailBool(ERROR_FILE_NOT_FOUND);
  if (DWORD e = CheckWriteGuard(r->ce)) return DirFailBool(e);
  if (ReadOnly(*r)) return DirFailBool(ERROR_ACCESS_DENIED);
  if (FileIsOpen(r->host)) return DirFailBool(ERROR_SHARING_VIOLATION);
  OwnNameChange change(r->host, false);
  if (host::sys::Unlink(r->host.c_str()) != 0) return DirFailBool(ErrnoToError(errno));
  change.Done();
  AdjustUsage(VolumeRef::Of(*r), -static_cast<std::int64_t>(r->st.st_size));
  return TRUE;
}

BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) {
  DWORD error = 0;
  auto src = Resolve(existing, &error);
  if (!src) return DirFailBool(error);
  if (!target) return DirFailBool(ERROR_INVALID_PARAMETER);
  // A new target name is looked up once, under the folder lock its addition holds; a target in the
  // source's folder (named by the same text) is looked up there without resolving the folder again.
  std::optional<OwnNameChange> addition;
  auto dst = SameFolder(existing, target) && !src->IsFixed() && src->ce.rfind(L'\\') != 0
                 ? ResolveSibling(*src, LastSegment(target), &error, &addition)
                 : ResolvePanelPath(target, &error, &addition);
  if (!dst) return DirFailBool(error);
  if (src->IsFixed()) return DirFailBool(ERROR_ACCESS_DENIED);
  if (!src->exists) return DirFailBool(ERROR_FILE_NOT_FOUND);
  if (dst->IsFixed()) return DirFailBool(dst->exists ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED);
  std::string dstHost = dst->host;
  std::wstring dstCe = dst->ce;
  if (dst->exists) {
    if (dst->host != src->host) return DirFailBool(ERROR_ALREADY_EXISTS);
    // The same entry under another case: a rename that only changes the case of the name.
    std::wstring given = LastSegment(target);
    if (given == src->name) return TRUE;
    dstHost = HostParent(src->host) + "/" + ToUtf8(given);
    dstCe = dst->ce.substr(0, dst->ce.size() - dst->name.size()) + given;
  }
  if (src->IsDir() && dstHost.compare(0, src->host.size() + 1, src->host + "/") == 0)
    return DirFailBool(ERROR_ACCESS_DENIED);
  if (DWORD e = CheckWriteGuard(src->ce)) return DirFailBool(e);
  if (DWORD e = CheckWriteGuard(dstCe)) return DirFailBool(e);
  // A move onto a name has its own fault target, apart from the writes into the file.
  if (auto fault = TakeFault("move:" + ToUtf8(dstCe))) return DirFailBool(*fault);

  VolumeRef from = VolumeRef::Of(*src), to = VolumeRef::Of(*dst);
  std::uint64_t bytes = 0;
  if (!(from == to)) {
    bytes = src->IsDir() ? TreeBytes(src->host) : static_cast<std::uint64_t>(src->st.st_size);
    if (DWORD e = ReserveSpace(to, bytes)) return DirFailBool(e);
  }
  auto undoReserve = [&] {
    if (!(from == to)) AdjustUsage(to, -static_cast<std::int64_t>(bytes));
  };
  if (!addition) {
    // An existing target (another case of the source's name), or a lookup that took no lock.
    addition.emplace(dstHost, true);
    if (!dst->exists && addition->NameTaken()) {
      undoReserve();
      return DirFailBool(ERROR_ALREADY_EXISTS);
    }
  }
  // Within one folder the addition's change holds the removal too: one lock, one stamp.
  const bool oneFolder = HostParent(src->host) == HostParent(dstHost);
  std::optional<OwnNameChange> removal;
  if (oneFolder)
    addition->Also(src->host, false);
  else
    removal.emplace(src->host, false);
  if (host::sys::RenameNoReplace(src->host.c_str(), dstHost.c_str()) != 0) {
    int err = errno;
    if (err == EINVAL && dstHost != src->host) {
      // File systems without RENAME_NOREPLACE: the target was checked missing just above.
      struct stat st;
      if (::lstat(dstHost.c_str(), &st) == 0) err = EEXIST;
      else err = host::sys::Rename(src->host.c_str(), dstHost.c_str()) == 0 ? 0 : errno;
    }
    if (err == EXDEV) {
      // Another host file system (an external medium): copy, then remove the original. An open
      // file cannot be removed, so such a move fails as a delete would.
      if (TreeHasOpenFile(src->host)) {
        undoReserve();
        return DirFailBool(ERROR_SHARING_VIOLATION);
      }
      err = CopyTree(src->host, dstHost);
      if (err) {
        host::RemoveTree(dstHost);
      } else {
        host::RemoveTree(src->host);
      }
    }
    if (err) {
      undoReserve();
      return DirFailBool(err == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoToError(err));
    }
  }
  addition->Done();
  if (removal) removal->Done();
  if (!(from == to)) AdjustUsage(from, -static_cast<std::int64_t>(bytes));
  return TRUE;
}

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL failIfExists) {
  DWORD error = 0;
  auto src = Resolve(existing, &error);
  if (!src) return DirFailBool(error);
  auto dst = Resolve(target, &error);
  if (!dst) return DirFailBool(error);
  if (!src->exists) return DirFailBool(ERROR_FILE_NOT_FOUND);
  if (!src->IsFile()) return DirFailBool(ERROR_ACCESS_DENIED);
  if (dst->offline) return DirFailBool(ERROR_PATH_NOT_FOUND);
  if (dst->IsFixed() || dst->IsDir()) return DirFailBool(ERROR_ACCESS_DENIED);
  if (dst->exists && failIfExists) return DirFailBool(ERROR_FILE_EXISTS);
  if (dst->exists && dst->host == src->host) return DirFailBool(ERROR_SHARING_VIOLATION);
  if (DWORD e = CheckWriteGuard(dst->ce)) return DirFailBool(e);
  if (dst->exists && ReadOnly(*dst)) return DirFailBool(ERROR_ACCESS_DENIED);

  int in = OpenResolved(*src, O_RDONLY | O_NONBLOCK);
  if (in < 0) return DirFailBool(ErrnoToError(errno));
  struct stat sst;
  if (::fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
    ::close(in);
    return DirFailBool(ERROR_ACCESS_DENIED);
  }
  if (DWORD e = CheckShareMode(in, GENERIC_READ, FILE_SHARE_READ)) {
    ::close(in);
    return DirFailBool(e);
  }
  if (dst->exists && FileIsOpen(dst->host)) {
    ::close(in);
    return DirFailBool(ERROR_SHARING_VIOLATION);
  }
  if (auto fault = TakeFault("file:" + ToUtf8(dst->ce))) {
    ::close(in);
    return DirFailBool(*fault);
  }
  VolumeRef volume = VolumeRef::Of(*dst);
  auto bytes = static_cast<std::uint64_t>(sst.st_size);
  std::uint64_t oldBytes = dst->exists ? static_cast<std::uint64_t>(dst->st.st_size) : 0;
  std::uint64_t need = bytes > oldBytes ? bytes - oldBytes : 0;
  // Checked before the old target is touched: a full volume leaves it as it was.
  if (DWORD e = ReserveSpace(volume, need)) {
    ::close(in);
    return DirFailBool(e);
  }
  int oflags = O_WRONLY | O_CREAT | O_TRUNC | (dst->exists ? 0 : O_EXCL);
  std::optional<OwnNameChange> change(std::in_place, dst->host, true);
  int out = -1;
  if (!dst->exists && change->NameTaken())
    errno = EEXIST;  // another case of the name came in the meantime
  else
    out = OpenResolved(*dst, oflags, 0666);
  if (out >= 0 && !dst->exists) change->Done();
  change.reset();  // the name is in: the folder's lock is not held for the copy
  if (out < 0) {
    int err = errno;
    ::close(in);
    AdjustUsage(volume, -static_cast<std::int64_t>(need));
    return DirFailBool(err == EEXIST ? (failIfExists ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED) : ErrnoToError(err));
  }
  int err = host::CopyData(in, out);
  if (err) {
    // No half copies: the target goes, as it would on the panel.
    host::sys::Unlink(dst->host.c_str());
    ::close(in);
    ::close(out);
    AdjustUsage(volume, -static_cast<std::int64_t>(need + oldBytes));
    return DirFailBool(ErrnoToError(err));
  }
  struct stat tst;
  if (::fstat(out, &tst) == 0) {
    DWORD attributes = ReadAttributes(src->host, in, sst) & kStoredAttributes;
    if (dst->exists || attributes != FILE_ATTRIBUTE_ARCHIVE) WriteAttributes(dst->host, out, tst, attributes);
  }
  struct timespec times[2] = {sst.st_atim, sst.st_mtim};
  ::futimens(out, times);
  ::close(in);
  if (::close(out) != 0) {
    err = errno;
    host::sys::Unlink(dst->host.c_str());
    AdjustUsage(volume, -static_cast<std::int64_t>(need + oldBytes));
    return DirFailBool(ErrnoToError(err));
  }
  if (bytes < oldBytes) AdjustUsage(volume, -static_cast<std::int64_t>(oldBytes - bytes));
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  DWORD error = 0;
  auto r = Resolve(path, &error);
  if (!r) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (!r->exists) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  return ReadAttributes(r->host, -1, r->st);
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  DWORD error = 0;
  auto r = Resolve(path, &error);
  if (!r) return DirFailBool(error);
  if (!r->exists) return DirFailBool(ERROR_FILE_NOT_FOUND);
  if (r->IsFixed()) return DirFailBool(ERROR_ACCESS_DENIED);
  if (DWORD e = CheckWriteGuard(r->ce)) return DirFailBool(e);
  if (DWORD e = WriteAttributes(r->host, -1, r->st, attributes)) return DirFailBool(e);
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = 0;
  std::wstring match;
  auto folder = ResolvePanelPattern(pattern, &match, &error);
  if (folder && match.find_first_of(L"*?") == std::wstring::npos) {
    // One name: one lookup, not a listing of the folder.
    auto entry = FindPanelEntry(*folder, match, &error);
    if (!entry) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>();
    find->entries.push_back(Found(*entry));
    FillFindData(find->entries[0], data);
    find->next = 1;
    SetLastError(ERROR_SUCCESS);
    return AddHandle(std::move(find));
  }
  // The matching entries, read as the listing goes: only what the search keeps is held.
  std::vector<FoundEntry> found;
  std::vector<std::pair<std::wstring, std::size_t>> order;  // folded name, index in found
  const bool listed =
      folder && ListPanelFolderEach(
                    *folder, &error,
                    [&](FolderEntry& e) {
                      order.emplace_back(FoldCase(e.name), found.size());
                      found.push_back(Found(e));
                    },
                    [&match](const std::wstring& name) { return MatchPattern(match, name); });
  if (!listed) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::sort(order.begin(), order.end(), [&found](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : found[a.second].name < found[b.second].name;
  });
  auto find = std::make_shared<FindObject>();
  if (!folder->volume.empty()) find->mount = VolumeMount::Of(folder->panelRoot, folder->volume);
  find->entries.reserve(found.size());
  for (const auto& o : order) find->entries.push_back(std::move(found[o.second]));
  FillFindData(find->entries[0], data);
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return AddHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data) {
  auto f = LookupHandleAs<FindObject>(find);
  if (!f) return DirFailBool(ERROR_INVALID_HANDLE);
  if (!data) return DirFailBool(ERROR_INVALID_PARAMETER);
  if (!f->mount.Current()) return DirFailBool(ERROR_DEVICE_NOT_AVAILABLE);
  if (f->next >= f->entries.size()) return DirFailBool(ERROR_NO_MORE_FILES);
  FillFindData(f->entries[f->next++], data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!LookupHandleAs<FindObject>(find)) return DirFailBool(ERROR_INVALID_HANDLE);
  return RemoveHandle(find) ? TRUE : FALSE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  std::wstring path = directory ? directory : L"\\";
  DWORD error = 0;
  auto r = ResolvePanelPath(path, &error);
  if (!r) {
    // Anything below an external volume that is not attached: the medium is not ready.
    std::wstring first = path;
    std::replace(first.begin(), first.end(), L'/', L'\\');
    first.erase(0, first.find_first_not_of(L'\\'));
    first = L"\\" + first.substr(0, first.find(L'\\'));
    DWORD ignored = 0;
    auto volume = ResolvePanelPath(first, &ignored);
    return DirFailBool(volume && volume->offline ? ERROR_NOT_READY : error);
  }
  if (r->offline) return DirFailBool(ERROR_NOT_READY);
  if (!r->exists) return DirFailBool(ERROR_PATH_NOT_FOUND);
  if (!r->IsDir()) return DirFailBool(ERROR_DIRECTORY);
  VolumeRef volume = VolumeRef::Of(*r);
  std::uint64_t used = UsedBytes(volume);
  std::uint64_t free = used < volume.capacity ? volume.capacity - used : 0;
  if (freeToCaller) freeToCaller->QuadPart = free;
  if (totalFree) totalFree->QuadPart = free;
  if (total) total->QuadPart = volume.capacity;
  return TRUE;
}

}  // namespace ce
