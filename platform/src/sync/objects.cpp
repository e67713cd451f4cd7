// Events and mutexes, unnamed (state in this process) or named (state in the kernel segment).
#include <cwchar>

#include "ce/devmgr.h"
#include "ce/sync.h"
#include "panel/input.h"
#include "sync/waitable.h"

namespace ce {
namespace {

using detail::Acquired;
using detail::Kernel;
using detail::NamedKind;
using detail::SyncState;
using detail::WaitSlot;

// Holds one counted reference on a named slot for its lifetime. state_ points into that slot in
// the kernel segment, or to local_ for an unnamed object.
class SyncObject : public detail::Waitable {
 public:
  // namedIndex: the slot of a named object whose reference this object adopts; -1 for unnamed.
  SyncObject(std::shared_ptr<Kernel> kernel, int namedIndex)
      : Waitable(std::move(kernel)), index_(namedIndex), state_(namedIndex >= 0 ? this->kernel().StateOf(namedIndex) : &local_) {}
  // Unnamed objects own nothing in the table. A named one gives its reference back under the
  // kernel lock.
  ~SyncObject() override {
    if (index_ < 0) return;
    Kernel::Lock lock(kernel());
    kernel().ReleaseNamed(index_);
  }
  SyncState& state() { return *state_; }

 private:
  int index_;
  SyncState local_{};
  SyncState* state_;
};

class EventObject : public SyncObject {
 public:
  using SyncObject::SyncObject;
  const char* Kind() const override { return "event"; }
  // The pulseSeq snapshot lets IsSignalled tell a pulse that came during this wait from one that
  // came before it.
  void BeginWait(WaitSlot& slot) override {
    ++state().waiters;
    slot.snapshot = state().pulseSeq;
  }
  void EndWait(WaitSlot&) override {
    if (state().waiters) --state().waiters;
  }
  // For example, a waiter starts with pulseSeq 3 and a pulse makes it 4. A manual-reset event
  // releases every such waiter. An auto-reset event releases only the one whose Acquire clears
  // pulseToken first.
  bool IsSignalled(WaitSlot& slot) override {
    auto& s = state();
    if (s.signalled) return true;
    // A pulse releases the waits that were in progress when it came.
    return slot.snapshot != s.pulseSeq && (s.manualReset || s.pulseToken);
  }
  Acquired Acquire(WaitSlot&) override {
    auto& s = state();
    if (s.manualReset) return Acquired::kSignalled;
    // An auto-reset event consumes either the signal or the pulse token, so one wait is satisfied
    // per set or pulse.
    if (s.signalled)
      s.signalled = 0;
    else
      s.pulseToken = 0;
    return Acquired::kSignalled;
  }
};

class MutexObject : public SyncObject {
 public:
  using SyncObject::SyncObject;
  const char* Kind() const override { return "mutex"; }
  bool IsSignalled(WaitSlot& slot) override {
    auto& s = state();
    if (s.ownerPid == 0) return true;
    auto self = detail::SelfIdentity();
    if (s.ownerPid == self.pid && s.ownerTid == detail::CurrentTid()) return true;
    // The host is queried about owner liveness only on a re-check slice, not on every evaluation.
    if (!slot.recheck) return false;
    // An owner in this process is dead when its thread is. An owner in another process is dead
    // when the process, matched by start time, or the thread has ended.
    bool dead = s.ownerPid == self.pid ? !detail::IsThreadAlive(self.pid, s.ownerTid)
                                       : !detail::IsProcessAlive(s.ownerPid, s.ownerStart) ||
                                             !detail::IsThreadAlive(s.ownerPid, s.ownerTid);
    if (!dead) return false;
    s.ownerPid = 0;
    s.ownerTid = 0;
    s.ownerStart = 0;
    s.recursion = 0;
    // Ownership is cleared here, so the next Acquire takes the mutex and reports kAbandoned once.
    s.abandoned = 1;
    return true;
  }
  Acquired Acquire(WaitSlot&) override {
    auto& s = state();
    auto self = detail::SelfIdentity();
    // The owning thread acquiring again only raises recursion, and each level needs its own
    // Release.
    if (s.ownerPid == self.pid && s.ownerTid == detail::CurrentTid()) {
      ++s.recursion;
      return Acquired::kSignalled;
    }
    TakeOwnership(s);
    if (s.abandoned) {
      s.abandoned = 0;
      return Acquired::kAbandoned;
    }
    return Acquired::kSignalled;
  }
  static void TakeOwnership(SyncState& s) {
    auto self = detail::SelfIdentity();
    s.ownerPid = self.pid;
    s.ownerStart = self.start;
    s.ownerTid = detail::CurrentTid();
    s.recursion = 1;
  }
  bool Release() {
    Kernel::Lock lock(kernel());
    auto& s = state();
    // Only the owning thread of the owning process may release, and only while it holds at least
    // one level.
    if (s.ownerPid != detail::SelfIdentity().pid || s.ownerTid != detail::CurrentTid() || s.recursion == 0) {
      SetLastError(ERROR_NOT_OWNER);
      return false;
    }
    if (--s.recursion == 0) {
      s.ownerPid = 0;
      s.ownerTid = 0;
      s.ownerStart = 0;
      // Waiters are woken only when the last level is released.
      lock.Wake();
    }
    return true;
  }
};

// Makes the object, named or not. init sets up the state of a new object (under the lock).
template <typename T, typename Init>
HANDLE CreateSync(NamedKind kind, LPCWSTR name, Init init) {
  auto kernel = Kernel::ForCurrentPanel();
  if (!name || !*name) {
    auto object = std::make_shared<T>(kernel, -1);
    {
      // Unnamed state is still set under the kernel lock, the same lock under which waiters read
      // it.
      Kernel::Lock lock(*kernel);
      init(object->state());
    }
    SetLastError(ERROR_SUCCESS);
    return detail::AddHandle(object);
  }
  // Names over MAX_PATH fail here, before OpenNamed sees them.
  if (std::wcslen(name) > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  Kernel::Named named;
  {
    Kernel::Lock lock(*kernel);
    named = kernel->OpenNamed(kind, detail::FoldCase(name));
    // init runs only for a newly made slot. An existing object keeps its state, and the caller is
    // told ERROR_ALREADY_EXISTS.
    if (named.index >= 0 && !named.existed) init(*kernel->StateOf(named.index));
  }
  if (named.index < 0) {
    SetLastError(named.error);
    return nullptr;
  }
  // The new object adopts the reference that OpenNamed counted, and its destructor releases it.
  HANDLE handle = detail::AddHandle(std::make_shared<T>(kernel, named.index));
  SetLastError(named.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

}  // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return CreateSync<EventObject>(NamedKind::kEvent, name, [&](SyncState& s) {
    s.manualReset = manualReset ? 1 : 0;
    s.signalled = initialState ? 1 : 0;
  });
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (std::wcslen(name) > MAX_PATH) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  // When TakeFault yields an error code, the call fails with it before any lookup.
  if (auto error = detail::TakeFault("OpenEventW")) {
    SetLastError(*error);
    return nullptr;
  }
  auto kernel = Kernel::ForCurrentPanel();
  const std::wstring folded = detail::FoldCase(name);
  auto open = [&] {
    Kernel::Lock lock(*kernel);
    return kernel->OpenNamed(NamedKind::kEvent, folded, true);
  };
  // The lock is held only inside open, so it is not held across StartPowerManager.
  Kernel::Named named = open();
  // The power manager is part of the system: where nobody runs it yet, asking for its events
  // starts it in this process.
  if (named.index < 0 && named.error == ERROR_FILE_NOT_FOUND &&
      (folded == detail::FoldCase(kUserActivityActiveEvent) || folded == detail::FoldCase(kUserActivityInactiveEvent))) {
    StartPowerManager();
    named = open();
  }
  if (named.index < 0) {
    SetLastError(named.error);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return detail::AddHandle(std::make_shared<EventObject>(kernel, named.index));
}

BOOL EventModify(HANDLE event, DWORD function) {
  auto object = detail::LookupHandleAs<EventObject>(event);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (function != EVENT_PULSE && function != EVENT_RESET && function != EVENT_SET) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Kernel::Lock lock(object->kernel());
  auto& s = object->state();
  switch (function) {
    case EVENT_SET:
      s.signalled = 1;
      lock.Wake();
      break;
    // Reset releases nobody, so no wake is needed.
    case EVENT_RESET:
      s.signalled = 0;
      break;
    case EVENT_PULSE:
      s.signalled = 0;
      // A pulse with no waiters only clears the signal. Otherwise bumping pulseSeq releases
      // current waiters: all of them for manual reset, or one through pulseToken for auto-reset.
      if (s.waiters) {
        ++s.pulseSeq;
        s.pulseToken = s.manualReset ? 0 : 1;
        lock.Wake();
      }
      break;
  }
  return TRUE;
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name) {
  return CreateSync<MutexObject>(NamedKind::kMutex, name, [&](SyncState& s) {
    // Only a newly made mutex is owned at once. Opening an existing one takes no ownership.
    if (initialOwner) MutexObject::TakeOwnership(s);
  });
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto object = detail::LookupHandleAs<MutexObject>(mutex);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return object->Release() ? TRUE : FALSE;
}

}  // namespace ce
