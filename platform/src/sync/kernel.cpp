/*
 * Maps the panel's kernel segment, which is a header page followed by a fixed table of
 * named-object slots, and runs the cross-process lock, the wake futex and the named-object table
 * over it. ForCurrentPanel finds or creates the segment file under the panel's run directory and
 * caches the mapping by path and file identity. Without a panel or a usable run directory it falls
 * back to an anonymous segment private to this process. Callers hold Kernel::Lock around
 * OpenNamed, ReleaseNamed and any reading of slot state. A Lock marked with Wake bumps wakeSeq
 * before it unlocks and wakes the futex sleepers after.
 */
#include "sync/kernel.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/fs.h"
#include "host/process.h"
#include "internal.h"

namespace ce::detail {

// ---- Host processes --------------------------------------------------------------------------

std::uint64_t ProcessStartTime(std::uint32_t pid) {
  auto stat = host::ProcessStat(static_cast<int>(pid));
  // A 0 here flows into ref entries and owner fields, where IsProcessAlive then skips the
  // pid-reuse check.
  return stat ? stat->start : 0;
}

// The start time is cached per pid. It is fetched again whenever host::Pid differs from the cached
// pid, as on the first call. The start value is stored before the pid is published with release
// order, so a reader that sees the new pid also sees its start.
ProcessIdentity SelfIdentity() {
  static std::uint32_t cachedPid = 0;
  static std::uint64_t cachedStart = 0;
  auto pid = static_cast<std::uint32_t>(host::Pid());
  if (__atomic_load_n(&cachedPid, __ATOMIC_ACQUIRE) != pid) {
    __atomic_store_n(&cachedStart, ProcessStartTime(pid), __ATOMIC_RELAXED);
    __atomic_store_n(&cachedPid, pid, __ATOMIC_RELEASE);
  }
  return {pid, __atomic_load_n(&cachedStart, __ATOMIC_RELAXED)};
}

bool IsProcessAlive(std::uint32_t pid, std::uint64_t start) {
  if (pid == 0) return false;
  auto stat = host::ProcessStat(static_cast<int>(pid));
  if (!stat || stat->ended) return false;
  // A start of 0 accepts any running process with that pid.
  return start == 0 || stat->start == start;
}

bool IsThreadAlive(std::uint32_t pid, std::uint32_t tid) {
  auto stat = host::ThreadStat(static_cast<int>(pid), static_cast<int>(tid));
  return stat && !stat->ended;
}

std::uint32_t CurrentTid() { return host::Tid(); }

// ---- The segment -----------------------------------------------------------------------------

namespace {

// Initialise writes this last and Map checks it first, so a half-built header is never accepted.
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
  host::SharedMutex lock;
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
  // Spare bytes per slot for kinds that are not events or mutexes. OpenNamed zeroes them when it
  // hands out the slot.
  unsigned char extra[kNamedExtraBytes];
};

namespace {

// The slot table begins at this offset. Initialise asserts that Header fits in it.
constexpr std::size_t kHeaderBytes = 4096;

}  // namespace

Kernel::Kernel(std::string path, host::Mapping memory, std::uint64_t device, std::uint64_t inode)
    : path_(std::move(path)), memory_(std::move(memory)), device_(device), inode_(inode) {}

Kernel::~Kernel() = default;

Kernel::Header* Kernel::header() const { return static_cast<Header*>(memory_.data()); }

Kernel::Slot* Kernel::slot(int index) const {
  // The index must lie in [0, kSlotCount). The slot itself does no check.
  return reinterpret_cast<Slot*>(static_cast<char*>(memory_.data()) + kHeaderBytes) + index;
}

void Kernel::Initialise(void* base, std::size_t size, bool shared) {
  static_assert(sizeof(Header) <= kHeaderBytes);
  auto* h = static_cast<Header*>(base);
  // Only the header is cleared here. A slot whose kind reads 0 counts as kFree, so a zeroed table
  // starts with every slot free.
  std::memset(base, 0, kHeaderBytes);
  h->version = kVersion;
  h->size = size;
  h->slotCount = kSlotCount;
  host::InitMutex(h->lock, shared);
  // The release store pairs with the acquire load in Map, so a process that sees kMagic also sees
  // the fields above.
  __atomic_store_n(&h->magic, kMagic, __ATOMIC_RELEASE);
}

std::size_t Kernel::TotalBytes() { return kHeaderBytes + sizeof(Slot) * kSlotCount; }

std::shared_ptr<Kernel> Kernel::Map(const std::string& path) {
  host::Fd fd = host::OpenFile(path, host::kWrite);
  if (!fd.ok()) return nullptr;
  auto stamp = host::Stamp(fd.get());
  // A file of any other size, such as a truncated one, is rejected before it is mapped.
  if (!stamp || stamp->size != TotalBytes()) return nullptr;
  auto memory = host::Mapping::OfFile(fd.get(), TotalBytes());
  if (!memory.ok()) return nullptr;
  auto* h = static_cast<Header*>(memory.data());
  if (__atomic_load_n(&h->magic, __ATOMIC_ACQUIRE) != kMagic || h->version != kVersion ||
      h->size != TotalBytes() || h->slotCount != kSlotCount)
    return nullptr;
  // Device and inode are kept so ForCurrentPanel can tell when the file at path has been replaced.
  return std::shared_ptr<Kernel>(new Kernel(path, std::move(memory), stamp->device, stamp->inode));
}

// Builds a complete segment in a private file, then links it in: a process that opens the name
// always finds an initialised segment. nullptr when another process was first.
std::shared_ptr<Kernel> Kernel::CreateAt(const std::string& path) {
  // The name is unique per process and thread, so creators running at the same time never share a
  // temporary file. kExclusive fails if one is left over.
  std::string tmp = path + ".new." + std::to_string(host::Pid()) + "." + std::to_string(CurrentTid());
  {
    host::Fd fd = host::OpenFile(tmp, host::kWrite | host::kCreate | host::kExclusive, 0600);
    if (!fd.ok()) return nullptr;
    host::Mapping memory;
    if (host::Resize(fd.get(), TotalBytes())) memory = host::Mapping::OfFile(fd.get(), TotalBytes());
    if (!memory.ok()) {
      host::Remove(tmp);
      return nullptr;
    }
    // shared is true so the lock works across every process that maps the file.
    Initialise(memory.data(), TotalBytes(), true);
  }
  // Link fails when path already exists. Of several racing creators only one links, and the name
  // appears only once the segment is complete.
  bool linked = host::Link(tmp, path);
  if (!linked && host::Exists(path)) {
    // A segment is there but could not be mapped (damaged): replace it.
    linked = !Map(path) && host::Rename(tmp, path);
  }
  // The temporary name is removed on every path. After a link, path still names the segment, and
  // after a rename the temporary name is already gone.
  host::Remove(tmp);
  // Mapping path again, rather than reusing the temporary mapping, records the identity of the
  // file that is actually at path.
  return linked ? Map(path) : nullptr;
}

std::shared_ptr<Kernel> Kernel::Local() {
  // Built once on first use. If the anonymous mapping fails, the process aborts, since this
  // segment is itself the last fallback.
  static std::shared_ptr<Kernel> local = [] {
    auto memory = host::Mapping::Anonymous(TotalBytes());
    if (!memory.ok()) std::abort();
    Initialise(memory.data(), TotalBytes(), false);
    // The empty path never equals a segment path, so the cache in ForCurrentPanel never matches
    // this kernel.
    return std::shared_ptr<Kernel>(new Kernel("", std::move(memory), 0, 0));
  }();
  return local;
}

namespace {

std::shared_ptr<Panel> PanelOrNull() {
  try {
    // An exception from Panel is treated as having no panel.
    if (Panel::HasCurrent()) return Panel::CurrentShared();
  } catch (const std::exception&) {
  }
  return nullptr;
}

std::mutex gCacheMutex;
// Never deleted, so no destructor runs for the cache at exit.
std::shared_ptr<Kernel>* gCache = new std::shared_ptr<Kernel>;  // lives until exit

}  // namespace

std::shared_ptr<Kernel> Kernel::ForCurrentPanel() {
  auto panel = PanelOrNull();
  if (!panel) return Local();
  const auto paths = PathsOf(*panel);
  const std::string path = paths.KernelSegment();
  // Serialises lookup and creation among this process's threads. Other processes race through
  // CreateAt's link.
  std::lock_guard lock(gCacheMutex);
  // Four tries allow for losing races. For example, CreateAt returns nullptr because another
  // process linked first, and the next try finds the file and maps it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    auto stamp = host::Stamp(path);
    if (!stamp) {
      if (!host::IsDir(paths.Run())) break;
      if (auto created = CreateAt(path)) {
        *gCache = created;
        return created;
      }
      continue;
    }
    auto& cached = *gCache;
    // A segment recreated after a panel boot has a new inode, so it is mapped anew. Objects that
    // hold the old Kernel keep its mapping alive.
    if (cached && cached->path_ == path && cached->device_ == stamp->device && cached->inode_ == stamp->inode)
      return cached;
    if (auto mapped = Map(path)) {
      cached = mapped;
      return mapped;
    }
    // The file exists but could not be mapped, being damaged or the wrong size, so CreateAt
    // replaces it.
    if (auto created = CreateAt(path)) {
      cached = created;
      return created;
    }
  }
  // run/ is unusable: named objects then reach only this process.
  return Local();
}

// A process that died holding the lock leaves it to the next: every change under it is a few
// stores, so the state is usable.
void Kernel::LockRaw() { host::LockMutex(header()->lock); }

void Kernel::UnlockRaw() { host::UnlockMutex(header()->lock); }

Kernel::Lock::Lock(Kernel& kernel) : kernels_{&kernel} { kernel.LockRaw(); }

Kernel::Lock::Lock(std::vector<Kernel*> kernels) : kernels_(std::move(kernels)) {
  // Locking in address order gives every process one global order. A kernel listed twice is locked
  // only once.
  std::sort(kernels_.begin(), kernels_.end());
  kernels_.erase(std::unique(kernels_.begin(), kernels_.end()), kernels_.end());
  for (auto* k : kernels_) k->LockRaw();
}

Kernel::Lock::~Lock() {
  // The sequence is bumped before unlocking, so a waiter that read it under the lock sees the
  // change. Futex sleepers are woken only after unlocking, so they do not wake straight into a
  // held lock.
  if (wake_)
    for (auto* k : kernels_) __atomic_add_fetch(&k->header()->wakeSeq, 1, __ATOMIC_RELEASE);
  for (auto it = kernels_.rbegin(); it != kernels_.rend(); ++it) (*it)->UnlockRaw();
  if (wake_)
    for (auto* k : kernels_) k->WakeAll();
}

std::uint32_t Kernel::WakeSequence() const { return __atomic_load_n(&header()->wakeSeq, __ATOMIC_ACQUIRE); }

bool Kernel::SleepUnlessChanged(std::uint32_t seen, std::uint64_t ms) {
  // The futex compares the word with seen, so a bump made between the caller's unlock and this
  // call is not missed.
  return host::FutexWait(&header()->wakeSeq, seen, ms);
}

void Kernel::WakeAll() { host::FutexWakeAll(&header()->wakeSeq); }

// ---- Named objects ---------------------------------------------------------------------------

void Kernel::PurgeDead(Slot& s) {
  // This process's own entries are skipped because it is alive. A dead holder's entry is cleared
  // whole, and a count of 0 marks it free.
  auto self = SelfIdentity();
  for (auto& ref : s.refs) {
    if (ref.count == 0 || ref.pid == self.pid) continue;
    if (!IsProcessAlive(ref.pid, ref.start)) ref = {};
  }
}

// One pass over the table both looks for the name and notes the lowest free slot for a possible
// new object.
Kernel::Named Kernel::OpenNamed(NamedKind kind, const std::wstring& foldedName, bool existingOnly) {
  Named result;
  // The name array holds MAX_PATH code points with no terminator, so longer names are refused.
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
  // Each process has at most one entry per slot and counts its references in it. A slot can
  // therefore be held by up to kRefsPerSlot (16) processes.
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
    // A name whose holders all died is freed here. The scan goes on, since the name cannot appear
    // twice, and the freed slot may become the lowest free one.
    if (!holders(s)) {
      s.kind = static_cast<std::uint32_t>(NamedKind::kFree);
      if (free < 0 || free > i) free = i;
      continue;
    }
    // The name belongs to a live object of another kind, which gives error 6.
    if (s.kind != static_cast<std::uint32_t>(kind)) {
      result.error = ERROR_INVALID_HANDLE;
      return result;
    }
    // With all 16 entries taken, dead holders are purged and the reference is tried once more.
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
  // Zeroing clears the state, refs and extra bytes, so the caller's init starts from zero.
  std::memset(&s, 0, sizeof s);
  s.kind = static_cast<std::uint32_t>(kind);
  s.nameLength = static_cast<std::uint32_t>(foldedName.size());
  for (std::size_t c = 0; c < foldedName.size(); ++c) s.name[c] = static_cast<std::uint32_t>(foldedName[c]);
  // The slot was just zeroed, so this always takes the first ref entry.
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
    // Drops one reference of this process and clears the entry when its count reaches 0.
    if (ref.count && ref.pid == self.pid && --ref.count == 0) ref = {};
  }
  PurgeDead(s);
  for (const auto& ref : s.refs) any = any || ref.count;
  // The slot is freed once no live process holds it. Its state stays until OpenNamed zeroes the
  // slot for a new object.
  if (!any) s.kind = static_cast<std::uint32_t>(NamedKind::kFree);
}

SyncState* Kernel::StateOf(int index) { return &slot(index)->state; }

unsigned char* Kernel::ExtraOf(int index) { return slot(index)->extra; }

}  // namespace ce::detail
