// WaitForSingleObject and WaitForMultipleObjects over any Waitable.
#include <algorithm>
#include <vector>

#include "ce/sync.h"
#include "sync/waitable.h"
#include "time/clock.h"

namespace ce {
namespace {

using detail::Acquired;
using detail::Kernel;
using detail::Waitable;
using detail::WaitSlot;

constexpr DWORD kMaxWaitObjects = 64;

DWORD WaitFail(DWORD error) {
  SetLastError(error);
  return WAIT_FAILED;
}

// Evaluates the wait under the lock; the result when it is satisfied (objects consumed).
std::optional<DWORD> TryComplete(const std::vector<std::shared_ptr<Waitable>>& objects,
                                 std::vector<WaitSlot>& slots, bool waitAll) {
  const auto n = objects.size();
  if (waitAll) {
    for (std::size_t i = 0; i < n; ++i)
      if (!objects[i]->IsSignalled(slots[i])) return std::nullopt;
    std::optional<DWORD> abandoned;
    for (std::size_t i = 0; i < n; ++i)
      if (objects[i]->Acquire(slots[i]) == Acquired::kAbandoned && !abandoned)
        abandoned = WAIT_ABANDONED + static_cast<DWORD>(i);
    return abandoned.value_or(WAIT_OBJECT_0);
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!objects[i]->IsSignalled(slots[i])) continue;
    auto base = objects[i]->Acquire(slots[i]) == Acquired::kAbandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
    return base + static_cast<DWORD>(i);
  }
  return std::nullopt;
}

DWORD Wait(const std::vector<std::shared_ptr<Waitable>>& objects, bool waitAll, DWORD milliseconds) {
  std::vector<Kernel*> kernels;
  for (const auto& o : objects) kernels.push_back(&o->kernel());
  Kernel& primary = objects[0]->kernel();
  const bool oneKernel = std::all_of(kernels.begin(), kernels.end(), [&](Kernel* k) { return k == &primary; });

  auto clock = detail::ClockShared();
  auto* virtualClock = dynamic_cast<VirtualClock*>(clock.get());
  const bool timed = milliseconds != INFINITE;
  const std::uint64_t deadline = clock->MonotonicMs() + milliseconds;
  const std::uint64_t graceEnd = detail::HostMonotonicMs() + (virtualClock ? virtualClock->WaitGraceMs() : 0);

  std::vector<WaitSlot> slots(objects.size());
  {
    Kernel::Lock lock(kernels);
    for (std::size_t i = 0; i < objects.size(); ++i) objects[i]->BeginWait(slots[i]);
  }
  auto finish = [&](DWORD result) {
    Kernel::Lock lock(kernels);
    for (std::size_t i = 0; i < objects.size(); ++i) objects[i]->EndWait(slots[i]);
    return result;
  };

  bool recheck = true;
  for (;;) {
    std::uint32_t seen = 0;
    std::uint64_t slice = detail::kWaitSliceMs;
    {
      Kernel::Lock lock(kernels);
      for (auto& s : slots) s.recheck = recheck;
      if (auto done = TryComplete(objects, slots, waitAll)) {
        // Taking objects (an auto-reset event, a pulse, a mutex) only takes away: no other wait
        // can be satisfied by it, so the sleepers are left asleep.
        for (std::size_t i = 0; i < objects.size(); ++i) objects[i]->EndWait(slots[i]);
        return *done;
      }
      if (milliseconds == 0) {
        for (std::size_t i = 0; i < objects.size(); ++i) objects[i]->EndWait(slots[i]);
        return WAIT_TIMEOUT;
      }
      seen = primary.WakeSequence();
    }
    if (timed) {
      const std::uint64_t now = clock->MonotonicMs();
      if (now >= deadline) return finish(WAIT_TIMEOUT);
      if (virtualClock) {
        // Nothing happened within the grace period: the virtual time runs to the deadline at once.
        const std::uint64_t hostNow = detail::HostMonotonicMs();
        if (hostNow >= graceEnd) {
          virtualClock->AdvanceTo(deadline);
          return finish(WAIT_TIMEOUT);
        }
        slice = std::min(slice, graceEnd - hostNow);
      } else {
        slice = std::min(slice, deadline - now);
      }
    }
    // Objects of two kernels: only the first one's sleepers are woken, so look often.
    if (!oneKernel) slice = std::min<std::uint64_t>(slice, 2);
    recheck = !primary.SleepUnlessChanged(seen, std::max<std::uint64_t>(slice, 1));
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = detail::LookupHandleAs<Waitable>(handle);
  if (!object) return WaitFail(ERROR_INVALID_HANDLE);
  return Wait({object}, false, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > kMaxWaitObjects || !handles) return WaitFail(ERROR_INVALID_PARAMETER);
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < count; ++i) {
    auto object = detail::LookupHandleAs<Waitable>(handles[i]);
    if (!object) return WaitFail(ERROR_INVALID_HANDLE);
    // Waiting for all of one object twice can never be satisfied consistently.
    if (waitAll)
      for (const auto& o : objects)
        if (o == object) return WaitFail(ERROR_INVALID_PARAMETER);
    objects.push_back(std::move(object));
  }
  return Wait(objects, waitAll != FALSE, milliseconds);
}

}  // namespace ce
