// The low-level mouse hook, fed by touches on the panel (panel input).

#include <algorithm>
#include <mutex>
#include <vector>

#include "ce/sync.h"
#include "ce/time.h"
#include "host/process.h"
#include "panel/input.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// One registered mouse hook; its id is also the value handed back as the HHOOK.
struct Hook {
  std::uintptr_t id;
  HOOKPROC proc;
};

// The chain is kept newest first. Ids start at 0x4000 and grow by 4, so the first hooks get
// 0x4000, 0x4004 and so on.
struct Hooks {
  std::mutex mutex;
  std::vector<Hook> chain;  // newest first
  std::uintptr_t next = 0x4000;
};
// The state is allocated once and never deleted, so it stays usable even while static destructors
// run.
Hooks& H() {
  static auto* hooks = new Hooks;
  return *hooks;
}

}  // namespace

// Only the newest hook is called, and older ones are reached only if it calls CallNextHookEx. The
// proc is read under the mutex but called after releasing it, because CallNextHookEx locks the
// same non-recursive mutex.
void RunMouseHooks(UINT message, int x, int y) {
  HOOKPROC first = nullptr;
  {
    std::lock_guard lock(H().mutex);
    if (H().chain.empty()) return;
    first = H().chain.front().proc;
  }
  // The point is given as (x, y), with mouseData, flags and extra info all zero and the time taken
  // from the tick count.
  MSLLHOOKSTRUCT data{{x, y}, 0, 0, GetTickCount(), 0};
  first(HC_ACTION, message, reinterpret_cast<LPARAM>(&data));
}

}  // namespace detail

using namespace detail;

HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE, DWORD threadId) {
  // Only a global low-level mouse hook (threadId 0) is supported.
  if (idHook != WH_MOUSE_LL || threadId != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!proc) {
    SetLastError(ERROR_INVALID_FILTER_PROC);
    return nullptr;
  }
  HHOOK hook;
  {
    std::lock_guard lock(H().mutex);
    Hook h{H().next, proc};
    H().next += 4;
    H().chain.insert(H().chain.begin(), h);
    hook = reinterpret_cast<HHOOK>(h.id);
  }
  // The marker lets FeedTouch in any panel process find this one, and the listener lets remote
  // touches arrive.
  SetHookMarker(true);
  EnsureListener();
  return hook;
}

// Finds the given hook and calls the next older one. It returns 0 when the hook is unknown or is
// the oldest. The call also runs outside the lock.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC next = nullptr;
  {
    std::lock_guard lock(H().mutex);
    auto& chain = H().chain;
    auto it = std::find_if(chain.begin(), chain.end(),
                           [&](const Hook& h) { return h.id == reinterpret_cast<std::uintptr_t>(hook); });
    if (it != chain.end() && ++it != chain.end()) next = it->proc;
  }
  return next ? next(code, wParam, lParam) : 0;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  bool empty;
  {
    std::lock_guard lock(H().mutex);
    auto& chain = H().chain;
    auto it = std::find_if(chain.begin(), chain.end(),
                           [&](const Hook& h) { return h.id == reinterpret_cast<std::uintptr_t>(hook); });
    if (it == chain.end()) {
      SetLastError(ERROR_INVALID_HOOK_HANDLE);
      return FALSE;
    }
    chain.erase(it);
    empty = chain.empty();
  }
  // The marker stays while a touch sink remains, so touches keep reaching this process.
  if (empty && !HasTouchSink()) SetHookMarker(false);
  return TRUE;
}

// Sends a press then a release at the same point to each live hooked process. The current process
// runs its hooks and touch delivery directly, while others go through RemoteTouch. The result
// counts the processes reached.
int FeedTouch(int x, int y) {
  int reached = 0;
  for (auto& [pid, start] : HookedProcesses()) {
    if (pid == static_cast<DWORD>(host::Pid())) {
      RunMouseHooks(WM_LBUTTONDOWN, x, y);
      RunMouseHooks(WM_LBUTTONUP, x, y);
      DeliverTouch(x, y);
      ++reached;
    } else if (RemoteTouch(pid, x, y)) {
      ++reached;
    }
  }
  return reached;
}

}  // namespace ce
