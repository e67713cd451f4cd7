// The panel's kernel segment: one shared-memory file under run/ that every panel process maps. It
// holds the lock under which all waitable state is read and changed, the word that waiters sleep
// on, and the table of named objects (events, mutexes, and kinds added later).
//
// A waiter evaluates its objects under the lock, notes the wake sequence, unlocks and sleeps on the
// sequence (a futex) for at most a slice; every state change bumps the sequence and wakes all
// sleepers. State that the lock does not cover (a host process ending) is seen by the re-check at
// the end of each slice. run/ is emptied at every panel boot: a process that finds the file
// replaced maps the new one; objects made before keep the old mapping alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ce/types.h"
#include "host/memory.h"

namespace ce::detail {

// ---- Processes and threads of the host, as identities that survive pid reuse ---------------

struct ProcessIdentity {
  std::uint32_t pid = 0;
  std::uint64_t start = 0;  // start time in clock ticks since host boot (/proc/<pid>/stat)
};
ProcessIdentity SelfIdentity();
// 0 when the process does not exist.
std::uint64_t ProcessStartTime(std::uint32_t pid);
// True while the process runs (a zombie has ended); start 0 skips the pid-reuse check.
bool IsProcessAlive(std::uint32_t pid, std::uint64_t start);
bool IsThreadAlive(std::uint32_t pid, std::uint32_t tid);
std::uint32_t CurrentTid();

// ---- State kept for events and mutexes, in the segment (named) or in the process ------------

struct SyncState {
  std::uint32_t signalled;    // events
  std::uint32_t manualReset;  // events
  std::uint32_t pulseSeq;     // bumped by a pulse that found waiters
  std::uint32_t pulseToken;   // auto-reset pulse: one waiter from before pulseSeq may still take it
  std::uint32_t waiters;      // waits in progress (a dead waiter may leave it high: harmless)
  std::uint32_t ownerPid;     // mutexes: 0 when free
  std::uint32_t ownerTid;
  std::uint32_t recursion;
  std::uint64_t ownerStart;
  std::uint32_t abandoned;    // the owner ended without releasing; the next owner is told
  std::uint32_t reserved;
};

// Kinds in the named table. Kinds added later take numbers from 16 on.
enum class NamedKind : std::uint32_t { kFree = 0, kEvent = 1, kMutex = 2 };

constexpr std::size_t kNamedExtraBytes = 64;  // room in each slot for kinds added later

class Kernel {
 public:
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // The segment of the current panel's boot (created when missing), or, without a panel, one
  // private to this process.
  static std::shared_ptr<Kernel> ForCurrentPanel();
  static std::shared_ptr<Kernel> Local();

  // Holds the lock of one or more kernels (taken in address order, so waits over objects of two
  // panels cannot deadlock). Wake() marks the state as changed: sleepers are woken on unlock.
  class Lock {
   public:
    explicit Lock(Kernel& kernel);
    explicit Lock(std::vector<Kernel*> kernels);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    void Wake() { wake_ = true; }

   private:
    std::vector<Kernel*> kernels_;
    bool wake_ = false;
  };

  // The wake sequence; read it under the lock, then sleep with SleepUnlessChanged outside it.
  std::uint32_t WakeSequence() const;
  // Sleeps until the sequence moves from seen or ms pass; false when the time ran out.
  bool SleepUnlessChanged(std::uint32_t seen, std::uint64_t ms);
  void WakeAll();

  // ---- Named objects (call with the lock held) ----
  struct Named {
    int index = -1;        // slot; -1 on failure
    bool existed = false;  // an existing object was opened
    DWORD error = 0;       // 2: not there (existingOnly); 6: the name belongs to another kind; 8: the table is full
  };
  // Finds the object of that (case-folded) name or takes a free slot for it, and counts a reference
  // of this process. A new slot's state is zeroed. With existingOnly a name nobody holds fails with 2.
  Named OpenNamed(NamedKind kind, const std::wstring& foldedName, bool existingOnly = false);
  // Drops a reference of this process; the slot is freed when no live process holds one.
  void ReleaseNamed(int index);
  SyncState* StateOf(int index);
  unsigned char* ExtraOf(int index);

  const std::string& Path() const { return path_; }

 private:
  struct Header;
  struct Slot;
  Kernel(std::string path, host::Mapping memory, std::uint64_t device, std::uint64_t inode);
  static std::shared_ptr<Kernel> Map(const std::string& path);
  static std::shared_ptr<Kernel> CreateAt(const std::string& path);
  static void Initialise(void* base, std::size_t size, bool shared);
  static std::size_t TotalBytes();
  void LockRaw();
  void UnlockRaw();
  Header* header() const;
  Slot* slot(int index) const;
  void PurgeDead(Slot& s);

  std::string path_;
  host::Mapping memory_;
  std::uint64_t device_;  // identity of the file mapped: a segment made anew after a boot is another
  std::uint64_t inode_;
};

}  // namespace ce::detail
