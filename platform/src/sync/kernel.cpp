#include "sync/kernel.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "internal.h"

namespace ce::detail {

// ---- Host processes --------------------------------------------------------------------------

namespace {

// State letter and start time from a /proc stat file; false when it is gone.
bool ReadStat(const std::string& path, char& state, std::uint64_t& start) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[1024];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  buffer[n] = 0;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  char* p = std::strrchr(buffer, ')');
  if (!p) return false;
  p += 2;
  state = *p;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22 && *p; ++p)
    if (*p == ' ') ++field;
  start = std::strtoull(p, nullptr, 10);
  return true;
}

}  // namespace

std::uint64_t ProcessStartTime(std::uint32_t pid) {
  char state = 0;
  std::uint64_t start = 0;
  if (!ReadStat("/proc/" + std::to_string(pid) + "/stat", state, start)) return 0;
  return start;
}

ProcessIdentity SelfIdentity() {
  static std::uint32_t cachedPid = 0;
  static std::uint64_t cachedStart = 0;
  auto pid = static_cast<std::uint32_t>(::getpid());
  if (__atomic_load_n(&cachedPid, __ATOMIC_ACQUIRE) != pid) {
    __atomic_store_n(&cachedStart, ProcessStartTime(pid), __ATOMIC_RELAXED);
    __atomic_store_n(&cachedPid, pid, __ATOMIC_RELEASE);
  }
  return {pid, __atomic_load_n(&cachedStart, __ATOMIC_RELAXED)};
}

bool IsProcessAlive(std::uint32_t pid, std::uint64_t start) {
  if (pid == 0) return false;
  char state = 0;
  std::uint64_t actual = 0;
  if (!ReadStat("/proc/" + std::to_string(pid) + "/stat", state, actual)) return false;
  if (state == 'Z' || state == 'X' || state == 'x') return false;
  return start == 0 || actual == start;
}

bool IsThreadAlive(std::uint32_t pid, std::uint32_t tid) {
  char state = 0;
  std::uint64_t start = 0;
  if (!ReadStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", state, start)) return false;
  return state != 'Z' && state != 'X' && state != 'x';
}

std::uint32_t CurrentTid() {
  thread_local std::uint32_t tid = static_cast<std::uint32_t>(::gettid());
  return tid;
}

// ---- The segment -----------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kMagic = 0x4B45524E;  // "KERN"
constexpr std::uint32_t kVersion = 1;
constexpr int kSlotCount = 1024;
constexpr int kRefsPerSlot = 16;

}  // namespace

struct Kernel::Header {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint64_t size;
  std::uint32_t slotCount;
  std::uint32_t wakeSeq;  // futex word
  pthread_mutex_t lock;
};

struct Kernel::Slot {
  std::uint32_t kind;
  std::uint32_t nameLength;
  std::uint32_t name[MAX_PATH];  // case-folded, one code point each
  SyncState state;
  struct Ref {
    std::uint32_t pid;
    std::uint32_t count;
    std::uint64_t start;
  } refs[kRefsPerSlot];
  unsigned char extra[kNamedExtraBytes];
};

namespace {

constexpr std::size_t kHeaderBytes = 4096;

}  // namespace

Kernel::Kernel(std::string path, void* base, std::size_t size, dev_t dev, ino_t ino)
    : path_(std::move(path)), base_(base), size_(size), dev_(dev), ino_(ino) {}

Kernel::~Kernel() { ::munmap(base_, size_); }

Kernel::Header* Kernel::header() const { return static_cast<Header*>(base_); }

Kernel::Slot* Kernel::slot(int index) const {
  return reinterpret_cast<Slot*>(static_cast<char*>(base_) + kHeaderBytes) + index;
}

void Kernel::Initialise(void* base, std::size_t size, bool shared) {
  static_assert(sizeof(Header) <= kHeaderBytes);
  auto* h = static_cast<Header*>(base);
  std::memset(base, 0, kHeaderBytes);
  h->version = kVersion;
  h->size = size;
  h->slotCount = kSlotCount;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (shared) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

std::size_t Kernel::TotalBytes() { return kHeaderBytes + sizeof(Slot) * kSlotCount; }

std::shared_ptr<Kernel> Kernel::Map(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != TotalBytes()) {
    ::close(fd);
    return nullptr;
  }
  void* base = ::mmap(nullptr, TotalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (base == MAP_FAILED) return nullptr;
  auto* h = static_cast<Header*>(base);
  if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic || h->version != kVersion ||
      h->size != TotalBytes() || h->slotCount != kSlotCount) {
    ::munmap(base, TotalBytes());
    return nullptr;
  }
  return std::shared_ptr<Kernel>(new Kernel(path, base, TotalBytes(), st.st_dev, st.st_ino));
}

// Builds a complete segment in a private file, then links it in: a process that opens the name
// always finds an initialised segment. false when another process was first.
std::shared_ptr<Kernel> Kernel::CreateAt(const std::string& path) {
  std::string tmp = path + ".new." + std::to_string(::getpid()) + "." + std::to_string(CurrentTid());
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  bool ok = ::ftruncate(fd, static_cast<off_t>(TotalBytes())) == 0;
  void* base = ok ? ::mmap(nullptr, TotalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (base == MAP_FAILED) {
    ::unlink(tmp.c_str());
    return nullptr;
  }
  Initialise(base, TotalBytes(), true);
  ::munmap(base, TotalBytes());
  bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
  if (!linked && errno == EEXIST) {
    // A segment is there but could not be mapped (damaged): replace it.
    linked = !Map(path) && ::rename(tmp.c_str(), path.c_str()) == 0;
  }
  ::unlink(tmp.c_str());
  return linked ? Map(path) : nullptr;
}

std::shared_ptr<Kernel> Kernel::Local() {
  static std::shared_ptr<Kernel> local = [] {
    void* base = ::mmap(nullptr, TotalBytes(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) std::abort();
    Initialise(base, TotalBytes(), false);
    return std::shared_ptr<Kernel>(new Kernel("", base, TotalBytes(), 0, 0));
  }();
  return local;
}

namespace {

std::shared_ptr<Panel> PanelOrNull() {
  try {
    if (Panel::HasCurrent()) return Panel::CurrentShared();
  } catch (const std::exception&) {
  }
  return nullptr;
}

std::mutex gCacheMutex;
std::shared_ptr<Kernel>* gCache = new std::shared_ptr<Kernel>;  // lives until exit

}  // namespace

std::shared_ptr<Kernel> Kernel::ForCurrentPanel() {
  auto panel = PanelOrNull();
  if (!panel) return Local();
  const std::string path = panel->RunDir() + "/kernel";
  std::lock_guard lock(gCacheMutex);
  for (int attempt = 0; attempt < 4; ++attempt) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (!HostIsDir(panel->RunDir())) break;
      if (auto created = CreateAt(path)) {
        *gCache = created;
        return created;
      }
      continue;
    }
    auto& cached = *gCache;
    if (cached && cached->path_ == path && cached->dev_ == st.st_dev && cached->ino_ == st.st_ino) return cached;
    if (auto mapped = Map(path)) {
      cached = mapped;
      return mapped;
    }
    if (auto created = CreateAt(path)) {
      cached = created;
      return created;
    }
  }
  // run/ is unusable: named objects then reach only this process.
  return Local();
}

void Kernel::LockRaw() {
  int r = pthread_mutex_lock(&header()->lock);
  // A process died holding the lock: every change under it is a few stores, so the state is usable.
  if (r == EOWNERDEAD) pthread_mutex_consistent(&header()->lock);
}

void Kernel::UnlockRaw() { pthread_mutex_unlock(&header()->lock); }

Kernel::Lock::Lock(Kernel& kernel) : kernels_{&kernel} { kernel.LockRaw(); }

Kernel::Lock::Lock(std::vector<Kernel*> kernels) : kernels_(std::move(kernels)) {
  std::sort(kernels_.begin(), kernels_.end());
  kernels_.erase(std::unique(kernels_.begin(), kernels_.end()), kernels_.end());
  for (auto* k : kernels_) k->LockRaw();
}

Kernel::Lock::~Lock() {
  if (wake_)
    for (auto* k : kernels_) __atomic_add_fetch(&k->header()->wakeSeq, 1, __ATOMIC_RELEASE);
  for (auto it = kernels_.rbegin(); it != kernels_.rend(); ++it) (*it)->UnlockRaw();
  if (wake_)
    for (auto* k : kernels_) k->WakeAll();
}

std::uint32_t Kernel::WakeSequence() const { return __atomic_load_n(&header()->wakeSeq, __ATOMIC_ACQUIRE); }

bool Kernel::SleepUnlessChanged(std::uint32_t seen, std::uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  long r = ::syscall(SYS_futex, &header()->wakeSeq, FUTEX_WAIT, seen, &ts, nullptr, 0);
  return !(r != 0 && errno == ETIMEDOUT);
}

void Kernel::WakeAll() { ::syscall(SYS_futex, &header()->wakeSeq, FUTEX_WAKE, INT32_MAX, nullptr, nullptr, 0); }

// ---- Named objects ---------------------------------------------------------------------------

void Kernel::PurgeDead(Slot& s) {
  auto self = SelfIdentity();
  for (auto& ref : s.refs) {
    if (ref.count == 0 || ref.pid == self.pid) continue;
    if (!IsProcessAlive(ref.pid, ref.start)) ref = {};
  }
}

Kernel::Named Kernel::OpenNamed(NamedKind kind, const std::wstring& foldedName, bool existingOnly) {
  Named result;
  if (foldedName.empty() || foldedName.size() > MAX_PATH) {
    result.error = ERROR_INVALID_PARAMETER;
    return result;
  }
  auto self = SelfIdentity();
  auto holders = [](const Slot& s) {
    for (const auto& ref : s.refs)
      if (ref.count) return true;
    return false;
  };
  auto addRef = [&](Slot& s) {
    for (auto& ref : s.refs)
      if (ref.count && ref.pid == self.pid) {
        ++ref.count;
        return true;
      }
    for (auto& ref : s.refs)
      if (!ref.count) {
        ref = {self.pid, 1, self.start};
        return true;
      }
    return false;
  };
  int free = -1;
  for (int i = 0; i < kSlotCount; ++i) {
    Slot& s = *slot(i);
    if (s.kind == static_cast<std::uint32_t>(NamedKind::kFree)) {
      if (free < 0) free = i;
      continue;
    }
    if (s.nameLength != foldedName.size()) continue;
    bool same = true;
    for (std::size_t c = 0; c < foldedName.size() && same; ++c)
      same = s.name[c] == static_cast<std::uint32_t>(foldedName[c]);
    if (!same) continue;
    // Only live holders keep a name: an object whose processes all died is gone.
    PurgeDead(s);
    if (!holders(s)) {
      s.kind = static_cast<std::uint32_t>(NamedKind::kFree);
      if (free < 0 || free > i) free = i;
      continue;
    }
    if (s.kind != static_cast<std::uint32_t>(kind)) {
      result.error = ERROR_INVALID_HANDLE;
      return result;
    }
    if (!addRef(s)) {
      PurgeDead(s);
      if (!addRef(s)) {
        result.error = ERROR_NOT_ENOUGH_MEMORY;
        return result;
      }
    }
    result.index = i;
    result.existed = true;
    return result;
  }
  if (existingOnly) {
    result.error = ERROR_FILE_NOT_FOUND;
    return result;
  }
  if (free < 0) {
    // Full: free the slots whose holders have all died, then look again.
    for (int i = 0; i < kSlotCount && free < 0; ++i) {
      Slot& s = *slot(i);
      PurgeDead(s);
      if (!holders(s)) {
        s.kind = static_cast<std::uint32_t>(NamedKind::kFree);
        free = i;
      }
    }
    if (free < 0) {
      result.error = ERROR_NOT_ENOUGH_MEMORY;
      return result;
    }
  }
  Slot& s = *slot(free);
  std::memset(&s, 0, sizeof s);
  s.kind = static_cast<std::uint32_t>(kind);
  s.nameLength = static_cast<std::uint32_t>(foldedName.size());
  for (std::size_t c = 0; c < foldedName.size(); ++c) s.name[c] = static_cast<std::uint32_t>(foldedName[c]);
  addRef(s);
  result.index = free;
  return result;
}

void Kernel::ReleaseNamed(int index) {
  if (index < 0 || index >= kSlotCount) return;
  Slot& s = *slot(index);
  auto self = SelfIdentity();
  bool any = false;
  for (auto& ref : s.refs) {
    if (ref.count && ref.pid == self.pid && --ref.count == 0) ref = {};
  }
  PurgeDead(s);
  for (const auto& ref : s.refs) any = any || ref.count;
  if (!any) s.kind = static_cast<std::uint32_t>(NamedKind::kFree);
}

SyncState* Kernel::StateOf(int index) { return &slot(index)->state; }

unsigned char* Kernel::ExtraOf(int index) { return slot(index)->extra; }

}  // namespace ce::detail
