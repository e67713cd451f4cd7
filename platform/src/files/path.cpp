#include "files/path.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "devices/storage/ConfigWatch.h"
#include "files/meta.h"
#include "host/calls.h"
#include "host/fs.h"
#include "host/memory.h"
#include "host/paths.h"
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

// The names of recently searched folders by their folded CE names, so that a name that does not
// exist yet costs one stat of its folder instead of a listing. A table holds while the folder's
// change counter (below) stands where it stood before the listing, and while the folder's identity
// and change times are those it was read at (changes planted from the host). The process's own
// changes keep the table current (OwnNameChange) when the counter shows no other change between.
std::optional<FolderStamp> StampOf(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
}

// The change counters of the panel's folders, shared by the panel's processes (dev/names.counters):
// one word per slot, the slot chosen by the folder's identity. A panel process bumps the slot after
// each change of a folder's names. Folders that share a slot see each other's changes as changes of
// their own: a table is read again that could have stayed.
class FolderCounters {
 public:
  static constexpr std::size_t kSlots = 4096;

  // The counter of the folder, mapping the current panel's counters first when it is another panel
  // (or its file was replaced). Null when the panel has none: then no table is trusted.
  std::uint64_t* Of(const FolderStamp& folder, bool* reopened) {
    *reopened = false;
    std::string root;
    try {
      root = Panel::CurrentShared()->Root();
    } catch (const std::exception&) {
      return nullptr;
    }
    // The file is replaced only with the panel (made anew at the same place), which rewrites
    // panel.xml: it is checked again once a lookup has seen panel.xml change.
    const std::uint64_t configChanges = PanelConfigChanges();
    if (root != root_ || !mapping_.ok() || (configChanges != checkedAt_ && !Live())) {
      Open(root);
      *reopened = true;
    }
    checkedAt_ = configChanges;
    if (!mapping_.ok()) return nullptr;
    std::uint64_t h = static_cast<std::uint64_t>(folder.dev) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(folder.ino);
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return static_cast<std::uint64_t*>(mapping_.data()) + h % kSlots;
  }

 private:
  static constexpr std::size_t kBytes = kSlots * sizeof(std::uint64_t);

  bool Live() const {
    struct stat st;
    return fd_.ok() && ::fstat(fd_.get(), &st) == 0 && st.st_nlink > 0;
  }
  void Open(const std::string& root) {
    mapping_ = host::Mapping();
    fd_.Reset();
    root_ = root;
    host::Fd fd = host::OpenFile(host::PanelPaths(root).NameCounters(), host::kWrite | host::kCreate, 0666);
    if (!fd.ok()) return;
    // Growing to the same size twice (two processes at once) keeps what the first one counted.
    auto size = host::FileSize(fd.get());
    if (!size || (*size < kBytes && !host::Resize(fd.get(), kBytes))) return;
    mapping_ = host::Mapping::OfFile(fd.get(), kBytes);
    if (mapping_.ok()) fd_ = std::move(fd);
  }

  std::string root_;
  std::uint64_t checkedAt_ = 0;  // PanelConfigChanges() when the file was last known to be the panel's
  host::Fd fd_;  // kept to see the file unlinked (a panel made anew at the same place)
  host::Mapping mapping_;
};

class NameTables {
 public:
  // The host names under `folded` (all case variants), when the table of `dir` is current. `stamp`
  // is the folder's stamp read now; `count` gets the folder's counter read now (none: no counters).
  enum class Answer { kNone, kFound, kStale };
  Answer Find(const std::string& dir, const FolderStamp& stamp, const std::wstring& folded, const std::string& exact,
              std::string* best, std::optional<std::uint64_t>* count) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::uint64_t* counter = Counter(stamp);
    if (!counter) return Answer::kStale;
    *count = std::atomic_ref(*counter).load();
    auto it = tables_.find(dir);
    if (it == tables_.end() || !((*it->second)->stamp == stamp) || (*it->second)->count != **count)
      return Answer::kStale;
    Touch(it->second);
    auto names = (*it->second)->names.find(folded);
    if (names == (*it->second)->names.end()) return Answer::kNone;
    const auto& variants = names->second;
    *best = std::find(variants.begin(), variants.end(), exact) != variants.end()
                ? exact
                : *std::min_element(variants.begin(), variants.end());
    return Answer::kFound;
  }

  // A listing read after `stamp` and `count` were.
  void Store(const std::string& dir, const FolderStamp& stamp, std::uint64_t count,
             const std::vector<host::FolderEntry>& entries) {
    auto table = std::make_unique<Table>();
    table->dir = dir;
    table->stamp = stamp;
    table->count = count;
    table->names.reserve(entries.size());
    for (const auto& e : entries) table->names[FoldCase(FromUtf8(e.name))].push_back(e.name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = tables_.find(dir); it != tables_.end()) Drop(it);
    order_.push_front(std::move(table));
    tables_[dir] = order_.begin();
    while (order_.size() > kMaxTables) Drop(tables_.find(order_.back()->dir));
  }

  // The process changed names in `dir` (added or removed them): the folder's counter moves on. The
  // table follows when nothing else changed the folder since it was read: no other count, and the
  // folder at the table's stamp just before the change (`before`); otherwise it goes.
  void Changed(const std::string& dir, const std::optional<FolderStamp>& before,
               const std::vector<std::pair<std::string, bool>>& edits) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto after = StampOf(dir);
    if (!after) {
      if (auto it = tables_.find(dir); it != tables_.end()) Drop(it);
      return;  // the folder went: nobody's table of it holds
    }
    std::uint64_t* counter = Counter(*after);
    if (!counter) return;
    const std::uint64_t was = std::atomic_ref(*counter).fetch_add(1);
    auto it = tables_.find(dir);
    if (it == tables_.end()) return;
    Table& table = **it->second;
    if (!before || !(table.stamp == *before) || table.count != was) {
      Drop(it);
      return;
    }
    for (const auto& [name, added] : edits) {
      std::wstring folded = FoldCase(FromUtf8(name));
      auto& names = table.names[folded];
      names.erase(std::remove(names.begin(), names.end(), name), names.end());
      if (added) names.push_back(name);
      if (names.empty()) table.names.erase(folded);
    }
    table.stamp = *after;
    table.count = was + 1;
  }

  std::optional<FolderStamp> Before(const std::string& dir) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (tables_.find(dir) == tables_.end()) return std::nullopt;
    }
    return StampOf(dir);
  }

 private:
  struct Table {
    std::string dir;
    FolderStamp stamp;
    std::uint64_t count = 0;
    std::unordered_map<std::wstring, std::vector<std::string>> names;
  };
  using Order = std::list<std::unique_ptr<Table>>;
  static constexpr std::size_t kMaxTables = 32;

  // Tables counted in another panel's counters are dropped when the counters change.
  std::uint64_t* Counter(const FolderStamp& folder) {
    bool reopened = false;
    std::uint64_t* counter = counters_.Of(folder, &reopened);
    if (reopened) {
      tables_.clear();
      order_.clear();
    }
    return counter;
  }
  void Touch(Order::iterator it) { order_.splice(order_.begin(), order_, it); }
  void Drop(std::unordered_map<std::string, Order::iterator>::iterator it) {
    order_.erase(it->second);
    tables_.erase(it);
  }

  std::mutex mutex_;
  FolderCounters counters_;
  Order order_;  // most recently used first
  std::unordered_map<std::string, Order::iterator> tables_;
};

NameTables& Tables() {
  static NameTables* tables = new NameTables;  // never destroyed: used until the process ends
  return *tables;
}

// The host name in folder `dir` that matches `name` case-insensitively: the exact name when it
// exists, otherwise the first match in byte order (several can exist only when planted from the host).
// `known`: the folder's stamp when the caller has just read it (the lookup of its level, or under
// the folder's lock), read before the name was: a change after it shows on the next lookup, as one
// after a stamp read here would.
// `exact`: how the exact name is looked up. kSeenMissing: the caller saw it missing before it read
// `known` (under the folder's lock); kTableFirst: a current table (with `known`, read under the
// folder's lock) answers without it. A name added since the stamp shows in the stamp or the
// counter, so the table is stale and the listing finds it; a file made behind both within one tick
// of the host's clock is still refused by the exclusive create that follows such a lookup.
enum class ExactName { kLookFirst, kSeenMissing, kTableFirst };
std::optional<std::string> FindNoCase(const std::string& dir, const std::wstring& name, struct stat* st, int* err,
                                      const std::optional<FolderStamp>& known = std::nullopt,
                                      ExactName how = ExactName::kLookFirst) {
  const std::string exact = ToUtf8(name);
  if (how == ExactName::kLookFirst || !known) {
    if (::lstat((dir + "/" + exact).c_str(), st) == 0) return exact;
    if (errno != ENOENT) {
      *err = errno;
      return std::nullopt;
    }
  }
  auto stamp = known ? known : StampOf(dir);
  if (!stamp) {
    *err = ENOENT;
    return std::nullopt;
  }
  std::wstring folded = FoldCase(name);
  std::string best;
  std::optional<std::uint64_t> count;
  auto answer = Tables().Find(dir, *stamp, folded, exact, &best, &count);
  if (answer == NameTables::Answer::kStale) {
    // Read after the stamp and the count: a change during the listing shows next time.
    auto entries = host::ListFolder(dir);
    if (!entries) {
      *err = errno;
      return std::nullopt;
    }
    answer = NameTables::Answer::kNone;
    for (const auto& e : *entries) {
      if (!EqualsNoCase(FromUtf8(e.name), name)) continue;
      if (answer == NameTables::Answer::kNone || (best != exact && (e.name == exact || e.name < best))) best = e.name;
      answer = NameTables::Answer::kFound;
    }
    if (count) Tables().Store(dir, *stamp, *count, *entries);
  }
  if (answer == NameTables::Answer::kNone) {
    *err = ENOENT;
    return std::nullopt;
  }
  if (::lstat((dir + "/" + best).c_str(), st) != 0) {
    *err = errno;
    return std::nullopt;
  }
  return best;
}

// A file that gained a second name after the lookup is refused like a link swapped in; it is
// opened without O_TRUNC, so that a refused one loses nothing, and truncated once it is accepted.
int RefuseHardLink(int fd, bool truncate, struct stat* out) {
  if (fd < 0) return fd;
  struct stat st {};
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  else if (PlantedHardLink(st)) err = ELOOP;
  else if (truncate && ::ftruncate(fd, 0) != 0) err = errno;
  if (err == 0) {
    if (out) *out = st;
    return fd;
  }
  ::close(fd);
  errno = err;
  return -1;
}

bool ExternalOnline(const VolumeConfig& v) {
  struct stat st;
  return v.attached && !v.hostDir.empty() && ::stat(v.hostDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folders of internal volumes this process has seen in place, so that a lookup under one does
// not stat it first: a folder removed since shows when a lookup under it fails, and is made then.
class KnownVolumeFolders {
 public:
  bool Has(const std::string& dir) {
    std::lock_guard lock(mutex_);
    return dirs_.count(dir) != 0;
  }
  void Set(const std::string& dir, bool known) {
    std::lock_guard lock(mutex_);
    if (known && dirs_.size() < kMax) dirs_.insert(dir);
    if (!known) dirs_.erase(dir);
  }

 private:
  static constexpr std::size_t kMax = 64;
  std::mutex mutex_;
  std::unordered_set<std::string> dirs_;
};

KnownVolumeFolders& KnownVolumes() {
  static KnownVolumeFolders* known = new KnownVolumeFolders;  // never destroyed: used until the process ends
  return *known;
}

// An internal volume added to panel.xml after the panel was made gets its folder on first use.
void EnsureVolumeFolder(const std::string& dir) {
  if (!host::IsDir(dir)) host::MakeDirs(dir);
  KnownVolumes().Set(dir, host::IsDir(dir));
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

OwnNameChange::OwnNameChange(const std::string& hostEntry, bool added) {
  auto slash = hostEntry.rfind('/');
  if (slash == std::string::npos) return;
  dir_ = hostEntry.substr(0, slash);
  edits_.emplace_back(hostEntry.substr(slash + 1), added);
  if (added) {
    // Released when the change is over (this object goes); a folder that cannot be locked is one
    // the host call fails on.
    lock_ = host::OpenFile(dir_, host::kRead | host::kDirectory);
    if (lock_.ok()) host::LockFile(lock_.get(), host::LockKind::Exclusive);
  }
  // Under the lock the stamp serves the lookup of the name too, and a table that lookup reads
  // follows this change.
  before_ = lock_.ok() ? StampOf(dir_) : Tables().Before(dir_);
}

bool OwnNameChange::NameTaken() const {
  struct stat st;
  int err = 0;
  return FindUnderLock(&st, &err, false).has_value();
}

std::optional<std::string> OwnNameChange::FindUnderLock(struct stat* st, int* err, bool exactMissing) const {
  if (dir_.empty() || edits_.empty()) {
    *err = ENOENT;
    return std::nullopt;
  }
  // The stamp read under the lock, just now, serves the lookup too. Without the lock (a folder
  // that cannot be opened) the exact name is looked up again.
  if (!lock_.ok()) return FindNoCase(dir_, FromUtf8(edits_.front().first), st, err);
  return FindNoCase(dir_, FromUtf8(edits_.front().first), st, err, before_,
                    exactMissing ? ExactName::kSeenMissing : ExactName::kTableFirst);
}

void OwnNameChange::Also(const std::string& hostEntry, bool added) {
  auto slash = hostEntry.rfind('/');
  if (slash != std::string::npos && hostEntry.compare(0, slash, dir_) == 0 && slash == dir_.size())
    edits_.emplace_back(hostEntry.substr(slash + 1), added);
  else
    dir_.clear();  // another folder: not this change's
}

void OwnNameChange::Done() {
  if (!dir_.empty()) Tables().Changed(dir_, before_, edits_);
}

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

// A file made by the open itself (O_CREAT|O_EXCL) is a new regular file with one name and nothing
// in it: no host file behind it to guard, nothing to ask fstat.
static int MadeFile(int fd, struct stat* st) {
  if (fd >= 0 && st) {
    *st = {};
    st->st_mode = S_IFREG;
    st->st_nlink = 1;
  }
  return fd;
}

// A lookup that fails: the addition it took goes, and the error is told.
static std::optional<ResolvedPath> Refused(DWORD e, DWORD* error, std::optional<OwnNameChange>* addition) {
  if (addition) addition->reset();
  if (error) *error = e;
  return std::nullopt;
}

// The lookup of a last name that the caller adds when it is missing: once, under the lock that its
// addition holds (left in *addition when the name is missing).
static std::optional<std::string> FindToAdd(const std::string& dir, const std::wstring& name, struct stat* st,
                                            int* err, std::optional<OwnNameChange>* addition, bool likelyNew) {
  const std::string exact = ToUtf8(name);
  bool exactMissing = false;
  if (!likelyNew) {
    if (::lstat((dir + "/" + exact).c_str(), st) == 0) return exact;
    if (errno != ENOENT) {
      *err = errno;
      return std::nullopt;
    }
    exactMissing = true;
  }
  addition->emplace(dir + "/" + exact, true);
  auto found = (*addition)->FindUnderLock(st, err, exactMissing);
  if (found || *err != ENOENT) addition->reset();
  return found;
}

std::optional<ResolvedPath> ResolveSibling(const ResolvedPath& sibling, std::wstring_view nameIn, DWORD* error,
                                           std::optional<OwnNameChange>* addition, bool likelyNew) {
  if (addition) addition->reset();
  auto fail = [&](DWORD e) { return Refused(e, error, addition); };
  const std::wstring name(nameIn);
  if (DWORD e = CheckName(name, false)) return fail(e);
  const auto cut = sibling.host.rfind('/');
  const auto ceCut = sibling.ce.rfind(L'\\');
  if (sibling.IsFixed() || sibling.offline || cut == std::string::npos || ceCut == std::wstring::npos || ceCut == 0)
    return fail(ERROR_INVALID_PARAMETER);
  const std::string dir = sibling.host.substr(0, cut);
  ResolvedPath r;
  r.volume = sibling.volume;
  r.external = sibling.external;
  r.panelRoot = sibling.panelRoot;
  r.volumeHost = sibling.volumeHost;
  r.capacity = sibling.capacity;
  r.ce = sibling.ce.substr(0, ceCut + 1);
  struct stat st {};
  int err = 0;
  auto found = addition ? FindToAdd(dir, name, &st, &err, addition, likelyNew) : FindNoCase(dir, name, &st, &err);
  if (!found) {
    if (err != ENOENT) return fail(err == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrnoToError(err));
    r.host = dir + "/" + ToUtf8(name);
    r.name = name;
  } else {
    // As in ResolvePanelPath: no link, no second name, nothing but files and folders.
    if (S_ISLNK(st.st_mode) || PlantedHardLink(st) || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
      return fail(ERROR_ACCESS_DENIED);
    r.host = dir + "/" + *found;
    r.name = FromUtf8(*found);
    r.exists = true;
    r.st = st;
  }
  r.ce += r.name;
  if (r.ce.size() >= MAX_PATH) return fail(ERROR_FILENAME_EXCED_RANGE);
  return r;
}

int OpenResolved(const ResolvedPath& where, int flags, mode_t mode, struct stat* st) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  const bool truncate = (flags & O_TRUNC) != 0;
  const bool made = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) || (flags & O_TMPFILE) == O_TMPFILE;
  flags &= ~O_TRUNC;
  const std::string& base = where.volumeHost;
  if (where.host.size() <= base.size() + 1 || where.host.compare(0, base.size() + 1, base + "/") != 0)
  {
    int fd = host::sys::Open(where.host.c_str(), flags, mode);
    return made ? MadeFile(fd, st) : RefuseHardLink(fd, truncate, st);
  }
  host::Fd dir(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.ok()) return -1;
  // Older kernels: the lookup above refused links; the last segment is still never followed.
  int fd = host::sys::OpenBeneath(dir.get(), where.host.substr(base.size() + 1), flags, mode, where.host);
  int err = errno;
  dir.Reset();
  errno = err;
  return made ? MadeFile(fd, st) : RefuseHardLink(fd, truncate, st);
}

std::optional<ResolvedPath> ResolvePanelPath(std::wstring_view cePath, DWORD* error,
                                             std::optional<OwnNameChange>* addition, bool likelyNew) {
  if (addition) addition->reset();
  auto fail = [&](DWORD e) { return Refused(e, error, addition); };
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
  bool unchecked = false;  // the volume's folder was not looked at: it was there before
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
    first = 1;
    if (!v->external) {
      if (segments.size() > 1 && KnownVolumes().Has(cur))
        unchecked = true;
      else
        EnsureVolumeFolder(cur);
    }
    r.volumeHost = cur;
    if (segments.size() == 1) {
      r.isVolumeRoot = true;
      r.name = v->name;
      r.host = cur;
      r.exists = ::stat(cur.c_str(), &r.st) == 0 && S_ISDIR(r.st.st_mode);
      return r;
    }
  }
  // The stamp of `cur` from the lookup of its level, which the lookup of the next name needs.
  std::optional<FolderStamp> curStamp;
  for (std::size_t i = first; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    struct stat st {};
    int err = 0;
    auto found = last && addition ? FindToAdd(cur, segments[i], &st, &err, addition, likelyNew)
                                  : FindNoCase(cur, segments[i], &st, &err, curStamp);
    if (!found && unchecked && i == first && !host::IsDir(cur)) {
      // The volume's folder went since: made again, as on first use, and looked up afresh.
      KnownVolumes().Set(cur, false);
      if (addition) addition->reset();
      return ResolvePanelPath(cePath, error, addition, likelyNew);
    }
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
    curStamp = FolderStamp{st.st_dev, st.st_ino, st.st_mtim, st.st_ctim};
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

bool ListPanelFolderEach(const ResolvedPath& folder, DWORD* error, const std::function<void(FolderEntry&)>& visit,
                         const std::function<bool(const std::wstring&)>& wanted) {
  if (folder.offline || !folder.IsDir()) {
    if (error) *error = ERROR_PATH_NOT_FOUND;
    return false;
  }
  std::shared_ptr<const PanelConfig> config;
  std::shared_ptr<Panel> panel;
  if (folder.isRoot) {
    try {
      panel = Panel::CurrentShared();
    } catch (const std::exception&) {
      if (error) *error = ERROR_NOT_READY;
      return false;
    }
    config = panel->Config();
  }
  auto names = host::ListFolder(folder.host);
  if (!names) {
    if (error) *error = ErrnoToError(errno);
    return false;
  }
  for (const auto& e : *names) {
    std::string_view n = e.name;
    FolderEntry entry;
    entry.name = FromUtf8(n);
    // Names that do not survive the trip to CE text and back cannot be reached through the API.
    if (ToUtf8(entry.name) != n || CheckName(entry.name, false) != ERROR_SUCCESS) continue;
    if (config && config->FindVolume(entry.name)) continue;
    if (wanted && !wanted(entry.name)) continue;
    entry.host = folder.host + "/" + std::string(n);
    if (!StatWithBirth(entry.host, &entry.st, &entry.birth)) continue;
    if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) continue;
    if (PlantedHardLink(entry.st)) continue;
    visit(entry);
  }
  if (config) {
    for (const auto& v : config->volumes) {
      if (v.external && !ExternalOnline(v)) continue;
      if (wanted && !wanted(v.name)) continue;
      FolderEntry entry;
      entry.name = v.name;
      entry.host = VolumeHostDir(*panel, v);
      if (!v.external && !host::IsDir(entry.host)) host::MakeDirs(entry.host);
      if (::stat(entry.host.c_str(), &entry.st) != 0 || !S_ISDIR(entry.st.st_mode)) continue;
      visit(entry);
    }
  }
  return true;
}

std::optional<std::vector<FolderEntry>> ListPanelFolder(const ResolvedPath& folder, DWORD* error) {
  std::vector<FolderEntry> out;
  if (!ListPanelFolderEach(folder, error, [&out](FolderEntry& entry) { out.push_back(std::move(entry)); }))
    return std::nullopt;
  return out;
}

std::optional<FolderEntry> FindPanelEntry(const ResolvedPath& folder, const std::wstring& name, DWORD* error) {
  auto fail = [&](DWORD e) -> std::optional<FolderEntry> {
    if (error) *error = e;
    return std::nullopt;
  };
  if (folder.offline || !folder.IsDir()) return fail(ERROR_PATH_NOT_FOUND);
  if (folder.isRoot) {
    std::shared_ptr<Panel> panel;
    try {
      panel = Panel::CurrentShared();
    } catch (const std::exception&) {
      return fail(ERROR_NOT_READY);
    }
    auto config = panel->Config();
    // A volume hides an entry of the object store by its name.
    if (const VolumeConfig* v = config->FindVolume(name)) {
      if (v->external && !ExternalOnline(*v)) return fail(ERROR_FILE_NOT_FOUND);
      FolderEntry entry;
      entry.name = v->name;
      entry.host = VolumeHostDir(*panel, *v);
      if (!v->external && !host::IsDir(entry.host)) host::MakeDirs(entry.host);
      if (::stat(entry.host.c_str(), &entry.st) != 0 || !S_ISDIR(entry.st.st_mode)) return fail(ERROR_FILE_NOT_FOUND);
      return entry;
    }
  }
  FolderEntry entry;
  int err = 0;
  auto found = FindNoCase(folder.host, name, &entry.st, &err);
  if (!found) return fail(err == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToError(err));
  entry.name = FromUtf8(*found);
  // What a listing leaves out is not found either.
  if (ToUtf8(entry.name) != *found || CheckName(entry.name, false) != ERROR_SUCCESS) return fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISREG(entry.st.st_mode) && !S_ISDIR(entry.st.st_mode)) return fail(ERROR_FILE_NOT_FOUND);
  if (PlantedHardLink(entry.st)) return fail(ERROR_FILE_NOT_FOUND);
  entry.host = folder.host + "/" + *found;
  return entry;
}

}  // namespace ce::detail
