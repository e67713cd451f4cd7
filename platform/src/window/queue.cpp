// Per-thread message queues: posted and sent messages, quit, timers on the panel clock.
#include <algorithm>
#include <map>

#include "ce/sync.h"
#include "ce/time.h"
#include "host/ipc.h"
#include "host/process.h"
#include "panel/clock.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// How long a wait on a virtual clock lets real messages arrive before it moves the clock on.
constexpr int kVirtualGraceMs = 20;

// Guards the thread-to-queue map. The map holds weak references so it never keeps a queue alive.
std::mutex gQueuesMutex;
std::map<DWORD, std::weak_ptr<MessageQueue>>& Queues() {
  static auto* map = new std::map<DWORD, std::weak_ptr<MessageQueue>>;
  return *map;
}

// The queue goes with its thread: its windows are forgotten (no messages are sent any more).
struct QueueHolder {
  // Runs when the owning thread ends. Close answers pending sent messages with 0 before the queue
  // is unregistered and its windows are forgotten.
  std::shared_ptr<MessageQueue> queue;
  ~QueueHolder() {
    if (!queue) return;
    queue->Close();
    {
      std::lock_guard lock(gQueuesMutex);
      Queues().erase(queue->ThreadId());
    }
    ForgetThreadWindows(queue->ThreadId());
  }
};
thread_local QueueHolder tQueue;

// Timers and quit timestamps use the panel clock, which may be virtual.
std::uint64_t PanelNow() { return CurrentClock().MonotonicMs(); }

}  // namespace

MessageQueue::MessageQueue(DWORD threadId) : threadId_(threadId) {}

MessageQueue::~MessageQueue() = default;

// Signalling event_ wakes loops waiting on the queue descriptor. A kernel wait
// (MsgWaitForMultipleObjects) is also woken, but only while one is registered. kernel_ is copied
// under mutex_ and woken after releasing it.
void MessageQueue::Wake() {
  event_.Signal();
  std::shared_ptr<Kernel> kernel;
  {
    std::lock_guard lock(mutex_);
    if (kernelWaiters_ > 0) kernel = kernel_;
  }
  if (kernel) {
    Kernel::Lock lock(*kernel);
    lock.Wake();
  }
}

// Each waiter adds one to the count, and RemoveKernelWaiter takes one away; kernel_ keeps the most
// recent kernel.
void MessageQueue::AddKernelWaiter(const std::shared_ptr<Kernel>& kernel) {
  std::lock_guard lock(mutex_);
  ++kernelWaiters_;
  kernel_ = kernel;
}

void MessageQueue::RemoveKernelWaiter() {
  std::lock_guard lock(mutex_);
  --kernelWaiters_;
}

QueueWaitable::QueueWaitable(std::shared_ptr<MessageQueue> queue)
    : Waitable(Kernel::ForCurrentPanel()), queue_(std::move(queue)) {}

void MessageQueue::Drain() { event_.Drain(); }

// Returns false once Close has run, so the message is dropped.
bool MessageQueue::Post(const MSG& msg) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    posted_.push_back(msg);
  }
  Wake();
  return true;
}

// A queue that is already closed answers at once with 0, so a sender never waits on a thread that
// has gone.
bool MessageQueue::Send(std::shared_ptr<SentMessage> sent) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      sent_.push_back(std::move(sent));
      sent = nullptr;
    }
  }
  if (sent) {  // the thread is gone: nobody will answer
    sent->reply(0);
    return false;
  }
  Wake();
  return true;
}

void MessageQueue::Quit(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    quitCode_ = code;
  }
  Wake();
}

// The message is taken under the lock but the window is called without it, so the window procedure
// may post or send to this queue again. It returns false when nothing is pending.
bool MessageQueue::HandleOneSent() {
  std::shared_ptr<SentMessage> sent;
  {
    std::lock_guard lock(mutex_);
    if (sent_.empty()) return false;
    sent = std::move(sent_.front());
    sent_.pop_front();
  }
  LRESULT result = CallWindow(sent->hwnd, sent->message, sent->wParam, sent->lParam);
  sent->reply(result);
  return true;
}

// A filter of -1 accepts only thread messages (null hwnd), a null filter accepts any window, and
// any other filter accepts that window or its children. min and max both 0 accept every message;
// otherwise the range is inclusive.
bool MessageQueue::Matches(const MSG& msg, HWND filter, UINT min, UINT max) const {
  if (filter == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) {
    if (msg.hwnd) return false;
  } else if (filter && msg.hwnd != filter && !IsChildOf(filter, msg.hwnd)) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return msg.message >= min && msg.message <= max;
}

// The order is: the first matching posted message, then WM_QUIT (only once no posted message is
// left, even ones the filter skips), then the earliest due matching timer. A taken timer is
// re-armed rather than removed. Example: elapse 0 at now 500 next falls due at 501. The timer proc
// travels in lParam.
bool MessageQueue::Take(MSG* msg, HWND filter, UINT min, UINT max, bool remove) {
  std::lock_guard lock(mutex_);
  for (auto it = posted_.begin(); it != posted_.end(); ++it) {
    if (!Matches(*it, filter, min, max)) continue;
    *msg = *it;
    if (remove) posted_.erase(it);
    return true;
  }
  if (quit_ && posted_.empty()) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, static_cast<DWORD>(PanelNow()), {0, 0}};
    if (remove) quit_ = false;
    return true;
  }
  auto now = PanelNow();
  Timer* due = nullptr;
  for (auto& t : timers_)
    if (t.due <= now && (!due || t.due < due->due)) {
      MSG probe{t.window, WM_TIMER, t.id, 0, 0, {0, 0}};
      if (Matches(probe, filter, min, max)) due = &t;
    }
  if (!due) return false;
  *msg = MSG{due->window, WM_TIMER, due->id, reinterpret_cast<LPARAM>(due->proc), static_cast<DWORD>(now), {0, 0}};
  if (remove) due->due = now + std::max<UINT>(due->elapse, 1);
  return true;
}

// A pending sent message counts as input. Posted messages and timers are only peeked, never
// removed.
bool MessageQueue::HasInput(HWND filter, UINT min, UINT max) {
  MSG msg;
  {
    std::lock_guard lock(mutex_);
    if (!sent_.empty()) return true;
  }
  return Take(&msg, filter, min, max, false);
}

// Returns the earliest timer regardless of any filter, or nothing when no timers exist.
std::optional<std::uint64_t> MessageQueue::NextTimerDue() {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> next;
  for (auto& t : timers_)
    if (!next || t.due < *next) next = t.due;
  return next;
}

// A timer without a window gets a fresh id from nextTimerId_ and returns it, while a window timer
// always returns 1. Setting the same window and id again replaces the timer and restarts its
// countdown.
UINT_PTR MessageQueue::SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  UINT_PTR result;
  {
    std::lock_guard lock(mutex_);
    if (!window) id = nextTimerId_++;
    result = window ? 1 : id;
    auto due = PanelNow() + std::max<UINT>(elapse, 1);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it != timers_.end()) *it = Timer{window, id, elapse, proc, due};
    else timers_.push_back({window, id, elapse, proc, due});
  }
  Wake();  // a waiting loop recomputes its deadline
  return result;
}

bool MessageQueue::KillTimer(HWND window, UINT_PTR id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

// Removes every timer that belongs to the window.
void MessageQueue::DropWindow(HWND window) {
  std::lock_guard lock(mutex_);
  std::erase_if(timers_, [&](const Timer& t) { return t.window == window; });
}

// Pending replies run after releasing mutex_, each with result 0.
void MessageQueue::Close() {
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending.swap(sent_);
    posted_.clear();
    timers_.clear();
  }
  for (auto& s : pending) s->reply(0);
}

// Creates and registers the thread's queue on first use.
std::shared_ptr<MessageQueue> CurrentQueue() {
  if (!tQueue.queue) {
    tQueue.queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
    {
      std::lock_guard lock(gQueuesMutex);
      Queues()[tQueue.queue->ThreadId()] = tQueue.queue;
    }
    EnsureListener();  // thread messages from other panel processes
  }
  return tQueue.queue;
}

// Returns null when the thread never made a queue or the queue is already gone.
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId) {
  std::lock_guard lock(gQueuesMutex);
  auto it = Queues().find(threadId);
  return it == Queues().end() ? nullptr : it->second.lock();
}

// Waits on the queue descriptor and an optional extra descriptor until the timeout, or the next
// timer when timers is set. Returns true when a descriptor became ready. On a virtual clock the
// real wait is at most kVirtualGraceMs, after which the clock jumps to the deadline. Example: a
// timer due in 1000 ms waits 20 ms of real time, then the clock advances to the due time.
bool WaitForQueue(MessageQueue& queue, DWORD timeoutMs, int extraFd, bool timers) {
  auto& clock = CurrentClock();
  auto now = clock.MonotonicMs();
  std::optional<std::uint64_t> wakeAt;
  if (timeoutMs != INFINITE) wakeAt = now + timeoutMs;
  if (timers)
    if (auto due = queue.NextTimerDue(); due && (!wakeAt || *due < *wakeAt)) wakeAt = due;
  int realTimeout = -1;
  if (wakeAt) {
    auto left = *wakeAt > now ? *wakeAt - now : 0;
    // A real clock caps the wait at the largest int.
    realTimeout = clock.IsVirtual() ? static_cast<int>(std::min<std::uint64_t>(left, kVirtualGraceMs))
                                    : static_cast<int>(std::min<std::uint64_t>(left, 0x7FFFFFFF));
  }
  host::Waiting fds[2] = {{queue.Fd()}, {extraFd}};
  int n = host::WaitReadable(fds, extraFd >= 0 ? 2 : 1, realTimeout);
  if (n > 0) {
    if (fds[0].readable || fds[0].closed) queue.Drain();
    return true;
  }
  // Nothing came: on a virtual clock the time passes at once.
  if (wakeAt && clock.IsVirtual()) {
    auto current = clock.MonotonicMs();
    if (*wakeAt > current) clock.SleepMs(*wakeAt - current);
  }
  return false;
}

}  // namespace detail

using namespace detail;

// Returns -1 for a null msg, FALSE for WM_QUIT and TRUE otherwise. Sent messages are handled
// before each attempt, and the loop waits until a message matches.
BOOL GetMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto queue = CurrentQueue();
  for (;;) {
    while (queue->HandleOneSent()) {
    }
    if (queue->Take(msg, window, filterMin, filterMax, true)) return msg->message != WM_QUIT;
    WaitForQueue(*queue, INFINITE);
  }
}

// The message is removed only when PM_REMOVE is set.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto queue = CurrentQueue();
  while (queue->HandleOneSent()) {
  }
  return queue->Take(msg, window, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  auto queue = CurrentQueue();
  while (!queue->HasInput(nullptr, 0, 0)) WaitForQueue(*queue, INFINITE);
  return TRUE;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, DWORD) {
  // At most 63 handles are taken, because the queue adds one of its own. A result equal to count
  // therefore means queue input.
  if (count > 63 || (count && !handles)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto queue = CurrentQueue();
  while (queue->HandleOneSent()) {
  }
  std::vector<HANDLE> all(handles, handles + count);
  HANDLE self = AddHandle(std::make_shared<QueueWaitable>(queue));
  all.push_back(self);
  DWORD result = WaitForMultipleObjects(static_cast<DWORD>(all.size()), all.data(), waitAll, milliseconds);
  RemoveHandle(self);
  return result;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard layouts: WM_CHAR comes as it is

// A timer with a proc calls the proc instead of the window. A message with no window, such as a
// thread message, is not dispatched.
LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  return CallWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

void PostQuitMessage(int exitCode) { CurrentQueue()->Quit(exitCode); }

// A window timer lives on the queue of the window's own thread, and only windows of this process
// are accepted.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::shared_ptr<MessageQueue> queue;
  if (window) {
    auto w = FindLocalWindow(window);
    if (!w || !(queue = w->queue.lock())) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
  } else {
    queue = CurrentQueue();
  }
  return queue->SetTimer(window, id, elapse, proc);
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::shared_ptr<MessageQueue> queue;
  if (window) {
    auto w = FindLocalWindow(window);
    queue = w ? w->queue.lock() : nullptr;
  } else {
    queue = CurrentQueue();
  }
  if (!queue || !queue->KillTimer(window, id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// A closed local queue fails with ERROR_INVALID_THREAD_ID. A thread unknown here is posted to its
// own process, unless that is this process.
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (auto queue = QueueOfThread(threadId)) {
    if (queue->Post(MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}})) return TRUE;
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  // A thread of another panel process: its process is the thread group it belongs to.
  if (auto pid = host::ProcessOfThread(static_cast<int>(threadId)))
    if (*pid != host::Pid() && RemotePostThread(static_cast<DWORD>(*pid), threadId, message, wParam, lParam)) return TRUE;
  SetLastError(ERROR_INVALID_THREAD_ID);
  return FALSE;
}

}  // namespace ce
