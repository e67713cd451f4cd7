#include "files/path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "devices/storage/ConfigWatch.h"
#include "host/calls.h"
#include "host/fs.h"
#include "internal.h"

namespace ce::detail {
namespace {

constexpr std::size_t kHostNameMax = 255;

std::vector<std::wstring> SplitSegments(std::wstring_view path) {
  std::vector<std::wstring> segments;
  std::wstring current;
  for (wchar_t c : path) {
    if (c == L'\\' || c == L'/') {
      if (!current.empty()) segments.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) segments.push_back(std::move(current));
  return segments;
}

// The host name in folder `dir` that matches `name` case-insensitively: the exact name when it
// exists, otherwise the first match in byte order (several can exist only when planted from the host).
std::optional<std::string> FindNoCase(const std::string& dir, const std::wstring& name, struct stat* st, int* err) {
  std::string exact = ToUtf8(name);
  if (::lstat((dir + "/" + exact).c_str(), st) == 0) return exact;
  if (errno != ENOENT) {
    *err = errno;
    return std::nullopt;
  }
  auto entries = host::ListFolder(dir);
  if (!entries) {
    *err = errno;
    return std::nullopt;
  }
  std::optional<std::string> best;
  for (const auto& e : *entries) {
    if (!EqualsNoCase(FromUtf8(e.name), name)) continue;
    if (!best || e.name < *best) best = e.name;
  }
  if (!best) {
    *err = ENOENT;
    return std::nullopt;
  }
  if (::lstat((dir + "/" + *best).c_str(), st) != 0) {
    *err = errno;
    return std::nullopt;
  }
  return best;
}

// A file that gained a second name after the lookup is refused like a link swapped in; it is
// opened without O_TRUNC, so that a refused one loses nothing, and truncated once it is accepted.
int RefuseHardLink(int fd, bool truncate) {
  if (fd < 0) return fd;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  else if (PlantedHardLink(st)) err = ELOOP;
  else if (truncate && ::ftruncate(fd, 0) != 0) err = errno;
  if (err == 0) return fd;
  ::close(fd);
  errno = err;
  return -1;
}

bool ExternalOnline(const VolumeConfig& v) {
  struct stat st;
  return v.attached && !v.hostDir.empty() && ::stat(v.hostDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string VolumeHostDir(const Panel& panel, const VolumeConfig& v) {
  if (v.external) {
    std::string dir = v.hostDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
  }
  return PathsOf(panel).Fs() + "/" + ToUtf8(v.name);
}

}  // namespace

DWORD CheckName(std::wstring_view name, bool allowWildcards) {
  if (name.empty()) return ERROR_INVALID_NAME;
  if (name == L"." || name == L"..") return ERROR_INVALID_NAME;
  for (wchar_t c : name) {
    auto u = static_cast<std::uint32_t>(c);
    if (u < 0x20 || u == 0x7F) return ERROR_INVALID_NAME;
    if (u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return ERROR_INVALID_NAME;
    switch (c) {
      case L'<': case L'>': case L':': case L'"': case L'|': case L'\\': case L'/':
        return ERROR_INVALID_NAME;
      case L'*': case L'?':
        if (!allowWildcards) return ERROR_INVALID_NAME;
        break;
      default:
        break;
    }
  }
  if (ToUtf8(name).size() > kHostNameMax) return ERROR_FILENAME_EXCED_RANGE;
  return ERROR_SUCCESS;
}

bool MatchPattern(std::wstring_view patternIn, std::wstring_view nameIn) {
  std::wstring pattern = FoldCase(patternIn);
  std::wstring name = FoldCase(nameIn);
  if (pattern == L"*.*") pattern = L"*";
  std::size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::wstring::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

DWORD ErrnoToError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case ELOOP: case EISDIR: case EXDEV: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EIO: return ERROR_GEN_FAILURE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBUSY: case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_GEN_FAILURE;
  }
}

int OpenResolved(const ResolvedPath& where, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  const bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  const std::string& base = where.volumeHost;
  if (where.host.size() <= base.size() + 1 || where.host.compare(0, base.size() + 1, base + "/") != 0)
    return RefuseHardLink(host::sys::Open(where.host.c_str(), flags, mode), truncate);
  host::Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return -1;
  // Older kernels: the lookup above refused links; the last segment is still never followed.
  int fd = host::sys::OpenBeneath(dir.get(), where.host.substr(base.size() + 1), flags, mode, where.host);
  int err = errno;
  dir.Reset();
  errno = err;
  return RefuseHardLink(fd, truncate);
}

std::optional<ResolvedPath> ResolvePanelPath(std::wstring_view cePath, DWORD* error) {
  auto fail = [&](DWORD e) -> std::optional<ResolvedPath> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (cePath.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (cePath.find(L'\0') != std::wstring_view::npos) return fail(ERROR_INVALID_NAME);
  std::vector<std::wstring> segments = SplitSegments(cePath);
  std::size_t length = 1;
  for (const auto& s : segments) {
    if (DWORD e = CheckName(s, false)) return fail(e);
    length += s.size() + 1;
  }
  if (length > MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);

  std::shared_ptr<Panel> panel;
  try {
    panel = Panel::CurrentShared();
  } catch (const std::exception&) {
    return fail(ERROR_NOT_READY);
  }
  // Volumes come and go when another process (the panel tool) rewrites panel.xml.
  RefreshPanelConfig(*panel);
  auto config = panel->Config();
  const std::string fsDir = panel->FsDir();

  ResolvedPath r;
  r.panelRoot = panel->Root();
  r.volumeHost = fsDir;
  r.capacity = config->rootCapacity;
  std::string cur = fsDir;
  std::size_t first = 0;
  if (segments.empty()) {
    r.isRoot = true;
    r.host = fsDir;
    r.ce = L"\\";
    r.exists = ::lstat(fsDir.c_str(), &r.st) == 0;
    return r;
  }
  if (const VolumeConfig* v = config->FindVolume(segments[0])) {
    r.volume = v->name;
    r.external = v->external;
    r.capacity = v->capacity;
    r.ce = L"\\" + v->name;
    if (r.ce.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
    if (v->external && !ExternalOnline(*v)) {
      if (segments.size() > 1) return fail(ERROR_PATH_NOT_FOUND);
      r.isVolumeRoot = true;
      r.offline = true;
      r.name = v->name;
      return r;
    }
    cur = VolumeHostDir(*panel, *v);
    // An internal volume added to panel.xml after the panel was made gets its folder on first use.
    if (!v->external && !host::IsDir(cur)) host::MakeDirs(cur);
    r.volumeHost = cur;
    first = 1;
    if (segments.size() == 1) {
      r.isVolumeRoot = true;
      r.name = v->name;
      r.host = cur;
      r.exists = ::stat(cur.c_str(), &r.st) == 0 && S_ISDIR(r.st.st_mode);
      return r;
    }
  }
  for (std::size_t i = first; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    struct stat st {};
    int err = 0;
    auto found = FindNoCase(cur, segments[i], &st, &err);
    if (!found) {
      if (err != ENOENT) return fail(err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToError(err));
      if (!last) return fail(ERROR_PATH_NOT_FOUND);
      r.host = cur + "/" + ToUtf8(segments[i]);
      r.name = segments[i];
      r.ce += L"\\" + segments[i];
      r.exists = false;
      break;
    }
    // Links are never followed: one planted under the panel could lead anywhere on the host.
    if (S_ISLNK(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    // Nor are hard links: the emulator never makes one, so a second name was planted from outside and
    // writing through it would change a host file beyond the panel.
    if (PlantedHardLink(st)) return fail(ERROR_ACCESS_DENIED);
    if (!last && !S_ISDIR(st.st_mode)) return fail(ERROR_PATH_NOT_FOUND);
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
    cur += "/" + *found;
    std::wstring stored = FromUtf8(*found);
    r.ce += L"\\" + stored;
    if (last) {
      r.host = cur;
      r.name = stored;
      r.exists = true;
      r.st = st;
    }
  }
  if (r.ce.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  return r;
}

std::optional<ResolvedPath> ResolvePanelPattern(std::wstring_view cePattern, std::wstring* pattern, DWORD* error) {
  if (cePattern.find(L'\0') != std::wstring_view::npos) {
    if (error) *error = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  std::wstring text(cePattern);
  std::replace(text.begin(), text.end(), L'/', L'\\');
  std::size_t cut = text.rfind(L'\\');
  std::wstring folder = cut == std::wstring::npos ? L"\\" : text.substr(0, cut);
  *pattern = cut == std::wstring::npos ? text : text.substr(cut + 1);
  if (pattern->empty()) {
    if (error) *error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  if (DWORD e = CheckName(*pattern, true)) {
    if (error) *error = e;
    return std::nullopt;
  }
  if (folder.empty()) folder = L"\\";
  auto r = ResolvePanelPath(folder, error);
  if (!r) return r;
  if (r->offline || !r->IsDir()) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  return r;
}

std::optional<std::vector<FolderEntry>> ListPanelFolder(const ResolvedPath& folder, DWORD* error) {
  if (folder.offline || !folder.IsDir()) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  std::shared_ptr<const PanelConfig> config;
  std::shared_ptr<Panel> panel;
  if (folder.isRoot) {
    try {
      panel = Panel::CurrentShared();
    } catch (const std::exception&) {
      if (error) *error = ERROR_NOT_READY;
      return std::nullopt;
    }
    config = panel->Config();
  }
  auto names = host::ListFolder(folder.host);
  if (!names) {
    if (error) *error = ErrnoToError(errno);
    return std::nullopt;
  }
  std::vector<FolderEntry> out;
  for (const auto& e : *names) {
    std::string_view n = e.name;
    FolderEntry entry;
    entry.name = FromUtf8(n);
    // Names that do not survive the trip to CE text and back cannot be reached through the API.
    if (ToUtf8(entry.name) != n || CheckName(entry.name, false) != ERROR_SUCCESS) continue;
    if (config && config->FindVolume(entry.name)) continue;
    entry.host = folder.host + "/" + std::string(n);
    if (::lstat(entry.host.c_str(), &entry.st) != 0) continue;
    if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) continue;
    if (PlantedHardLink(entry.st)) continue;
    out.push_back(std::move(entry));
  }
  if (config) {
    for (const auto& v : config->volumes) {
      if (v.external && !ExternalOnline(v)) continue;
      FolderEntry entry;
      entry.name = v.name;
      entry.host = VolumeHostDir(*panel, v);
      if (!v.external && !host::IsDir(entry.host)) host::MakeDirs(entry.host);
      if (::stat(entry.host.c_str(), &entry.st) != 0 || !S_ISDIR(entry.st.st_mode)) continue;
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace ce::detail
