/*
 * Keeps one process-wide low-level mouse hook with a notifier thread. HookProc is static, so the
 * hook and the button event live in atomics that it can read from any thread. Install sets the
 * hook and starts the thread; Uninstall removes it and Stop signals stopEvent_, waiting up to
 * kStopWaitMs. stateMutex_ guards thread_ and stopRequested_, while observersMutex_ guards the
 * observer list and is held during notifications.
 */
#include "MouseHook.h"

#include <algorithm>
#include <atomic>

#include "BuzzerException.h"
#include "HelperLog.h"
#include "ce/sync.h"

namespace {

constexpr ce::DWORD kStopWaitMs = 20000;

// What the hook procedure uses: it runs on whatever thread the platform calls it from.
std::atomic<ce::HHOOK> gHook{nullptr};
std::atomic<ce::HANDLE> gButtonEvent{nullptr};

}  // namespace

MouseHook& MouseHook::Instance() {
  static MouseHook hook;
  return hook;
}

MouseHook::MouseHook() {
  // Both events are unnamed, auto reset and start unset.
  ce::UniqueHandle button(ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr));
  stopEvent_.reset(ce::CreateEventW(nullptr, ce::FALSE, ce::FALSE, nullptr));
  if (!button || !stopEvent_) throw OrvaUtils::Exception(L"Cannot create events for mouse hook");
  // Stored only once both exist; if either creation failed, button closes its handle on the way
  // out.
  gButtonEvent = button.release();  // closed with the hook
}

MouseHook::~MouseHook() {
  try {
    Uninstall();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"MouseHook;" + e.GetMessage());
    // After a stop that timed out the thread may still be running Run on this object, so the
    // destructor waits for it without limit.
    ce::WaitForSingleObject(thread_.get(), ce::INFINITE);  // it still uses this object
  }
  thread_.reset();
  // Taking the event out of the global first makes HookProc see null and stop setting it; the
  // handle closes at the end of scope.
  ce::UniqueHandle button(gButtonEvent.exchange(nullptr));
}

void MouseHook::AddObserver(MouseHookObserver* observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(observer);
}

void MouseHook::RemoveObserver(MouseHookObserver* observer) {
  std::lock_guard lock(observersMutex_);
  std::erase(observers_, observer);
}

bool MouseHook::Install() {
  // A second Install is refused while a hook is set.
  if (gHook.load() != nullptr) return false;
  // A low-level hook with no module and thread id 0 sees all mouse input.
  ce::HHOOK hook = ce::SetWindowsHookExW(ce::WH_MOUSE_LL, &MouseHook::HookProc, nullptr, 0);
  if (hook == nullptr) return false;
  gHook = hook;
  Start();
  return true;
}

bool MouseHook::Uninstall() {
  ce::HHOOK hook = gHook.load();
  // When unhooking fails, gHook keeps the hook, so IsInstalled stays true, but the thread is
  // stopped anyway.
  if (hook != nullptr && !ce::UnhookWindowsHookEx(hook)) {
    Stop();
    return false;
  }
  gHook = nullptr;
  Stop();
  return hook != nullptr;
}

bool MouseHook::IsInstalled() const { return gHook.load() != nullptr; }

bool MouseHook::IsRunning() const {
  std::lock_guard lock(stateMutex_);
  // A zero-timeout wait still times out only while the thread has not ended.
  return thread_ && ce::WaitForSingleObject(thread_.get(), 0) == ce::WAIT_TIMEOUT;
}

ce::LRESULT MouseHook::HookProc(int code, ce::WPARAM message, ce::LPARAM data) {
  ce::HANDLE button = gButtonEvent.load();
  // Only left and right button-down set the event; since it auto resets, several clicks before the
  // thread wakes count as one.
  if (button != nullptr && (message == ce::WM_LBUTTONDOWN || message == ce::WM_RBUTTONDOWN)) ce::SetEvent(button);
  // Every message is passed on, whatever its type.
  return ce::CallNextHookEx(gHook.load(), code, message, data);
}

void MouseHook::Start() {
  ce::UniqueHandle stale;
  {
    std::lock_guard lock(stateMutex_);
    // A thread that no stop gave up on is left running, so repeated starts keep a single thread.
    if (thread_ && !stopRequested_) return;
    stale = std::move(thread_);
    stopRequested_ = false;
  }
  // A thread whose stop gave up on it ends before the next one starts: two would click twice.
  if (stale) ce::WaitForSingleObject(stale.get(), ce::INFINITE);
  stale.reset();
  // A stop signal left over from an abandoned thread would otherwise end the new one at once.
  ce::ResetEvent(stopEvent_.get());
  std::lock_guard lock(stateMutex_);
  thread_.reset(ce::CreateThread(nullptr, 0, &MouseHook::ThreadEntry, this, 0, nullptr));
}

void MouseHook::Stop() {
  ce::HANDLE thread = nullptr;
  {
    std::lock_guard lock(stateMutex_);
    thread = thread_.get();
    if (thread == nullptr) return;
    // Marks the handle as belonging to a thread being stopped, so that Start can tell it was given
    // up on if the wait times out.
    stopRequested_ = true;
  }
  ce::SetEvent(stopEvent_.get());
  // On timeout thread_ stays set with stopRequested_ true, which Start later waits on.
  if (ce::WaitForSingleObject(thread, kStopWaitMs) != ce::WAIT_OBJECT_0)
    throw BuzzerException(L"Failed to terminate monitor thread");
  std::lock_guard lock(stateMutex_);
  thread_.reset();
  stopRequested_ = false;
}

ce::DWORD MouseHook::ThreadEntry(void* self) {
  RunLogged([self] { static_cast<MouseHook*>(self)->Run(); });
  return 0;
}

void MouseHook::Run() {
  const ce::HANDLE handles[] = {stopEvent_.get(), gButtonEvent.load()};
  // The stop event comes first in the array, so it wins when both are set; any result other than
  // the button event ends the loop.
  while (ce::WaitForMultipleObjects(2, handles, ce::FALSE, ce::INFINITE) == ce::WAIT_OBJECT_0 + 1) {
    std::lock_guard lock(observersMutex_);
    for (MouseHookObserver* observer : observers_) {
      // Each observer gets its own value of 0; what it writes there is ignored.
      int value = 0;
      observer->OnMouseDown(value);
    }
  }
}
