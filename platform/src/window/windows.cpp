// Window classes and windows of this process; posting and sending to windows of any panel process.

#include <algorithm>
#include <map>

#include "panel/panel.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "host/process.h"
#include "process/process_table.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// Holds the process-wide registry behind one mutex: classes, windows keyed by handle value, the
// observer and the touch sink. Every accessor below holds this mutex only briefly and releases it
// before calling any window procedure, observer or sink.
struct State {
  std::mutex mutex;
  std::map<std::wstring, std::shared_ptr<WindowClass>> classes;  // by folded name
  // Atoms start at this value and go up by one for each successful registration. Nothing here
  // decrements it, so each class registered in this process gets a distinct atom, even after
  // others are unregistered.
  ATOM nextAtom = 0xC100;
  std::map<std::uintptr_t, std::shared_ptr<Window>> windows;
  WindowObserver observer;
  std::function<void(int, int)> touchSink;
};

// The pointer is set on first call, and the language makes that initialization thread-safe.
State& S() {
  static auto* state = new State;  // lives until exit: windows may be touched from exit code
  return *state;
}

// Handles are map keys by their pointer value only; nothing is dereferenced.
std::uintptr_t Key(HWND hwnd) { return reinterpret_cast<std::uintptr_t>(hwnd); }

bool IsBroadcast(HWND hwnd) { return hwnd == HWND_BROADCAST; }

// Lookup folds the name the same way RegisterClassW does, so names that differ only in case find
// the same class. A null name returns null without taking the lock.
std::shared_ptr<WindowClass> FindClass(LPCWSTR name) {
  if (!name) return nullptr;
  std::lock_guard lock(S().mutex);
  auto it = S().classes.find(FoldCase(name));
  return it == S().classes.end() ? nullptr : it->second;
}

// The pointer-to-member picks created, destroyed or changed. The callback is copied under the lock
// and called after releasing it, so an observer may call back into functions that take the same
// mutex.
void Notify(const std::function<void(HWND)> WindowObserver::*which, HWND hwnd) {
  std::function<void(HWND)> fn;
  {
    std::lock_guard lock(S().mutex);
    fn = S().observer.*which;
  }
  if (fn) fn(hwnd);
}

// The host start time is read before locking. The window fields are then copied under the lock, so
// a concurrent text or style change is never half-seen. The start falls back to 0 when unknown.
WindowRecord RecordOf(const Window& w) {
  auto self = HostProcessStart(host::Pid());
  std::lock_guard lock(S().mutex);
  return WindowRecord{w.hwnd,     static_cast<DWORD>(host::Pid()), self.value_or(0), w.threadId, w.TopLevel(),
                      w.cls->name, w.text, w.style, w.exStyle, w.rect};
}

// Maps a byte offset into the cbWndExtra area to a LONG_PTR slot. With 8-byte LONG_PTR and 2
// slots, offsets 0 and 8 are valid, while 4 (misaligned) and 16 (past the end) give null.
LONG_PTR* Slot(Window& w, int index) {
  if (index < 0 || index % static_cast<int>(sizeof(LONG_PTR)) != 0) return nullptr;
  auto i = static_cast<std::size_t>(index) / sizeof(LONG_PTR);
  return i < w.extra.size() ? &w.extra[i] : nullptr;
}

}  // namespace

// The returned shared pointer keeps the Window alive even after DestroyWindow erases it from the
// map. Callers may therefore hold a window that is no longer findable.
std::shared_ptr<Window> FindLocalWindow(HWND hwnd) {
  std::lock_guard lock(S().mutex);
  auto it = S().windows.find(Key(hwnd));
  return it == S().windows.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> LocalWindows() {
  std::lock_guard lock(S().mutex);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [k, w] : S().windows) out.push_back(w);
  return out;
}

// Walks up the parent chain of local windows, at most 64 steps. The match is tested after each
// step up, so a window is never its own child. A handle not in this process ends the walk with
// false.
bool IsChildOf(HWND parent, HWND window) {
  std::lock_guard lock(S().mutex);
  for (int depth = 0; window && depth < 64; ++depth) {
    auto it = S().windows.find(Key(window));
    if (it == S().windows.end()) return false;
    window = it->second->parent;
    if (window == parent) return true;
  }
  return false;
}

// Windows are erased and class counts lowered under one lock, so their classes can be unregistered
// afterwards. No WM_DESTROY or observer call is made. Panel records are removed outside the lock,
// and only for parentless windows, since only those were written.
void ForgetThreadWindows(DWORD threadId) {
  std::vector<std::shared_ptr<Window>> gone;
  {
    std::lock_guard lock(S().mutex);
    for (auto it = S().windows.begin(); it != S().windows.end();) {
      if (it->second->threadId == threadId) {
        gone.push_back(it->second);
        it = S().windows.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& w : gone) w->cls->windows--;
  }
  for (auto& w : gone)
    if (!w->parent) RemoveWindowRecord(w->hwnd);
}

// The procedure pointer is read under the lock but called without it, so the procedure may itself
// call any function here. A null procedure falls back to DefWindowProcW, and a handle no longer in
// the map gives 0.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard lock(S().mutex);
    auto it = S().windows.find(Key(hwnd));
    if (it == S().windows.end()) return 0;
    proc = it->second->proc;
  }
  return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

// A send to the caller's own thread is a direct call. Otherwise the message is queued on the
// target thread, and this thread waits on its own queue until the reply callback runs. A target
// whose queue is gone gives 0.
LRESULT SendLocal(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window->threadId == GetCurrentThreadId()) return CallWindow(window->hwnd, message, wParam, lParam);
  auto target = window->queue.lock();
  if (!target) return 0;
  // Shared between this frame and the reply lambda, so it lives as long as either one. Its mutex
  // guards done and result, which the target thread writes.
  struct Reply {
    std::mutex mutex;
    bool done = false;
    LRESULT result = 0;
  };
  auto reply = std::make_shared<Reply>();
  auto mine = CurrentQueue();
  // Held weakly so a pending reply does not keep the sender's queue alive. If that queue is gone,
  // the wake is skipped.
  std::weak_ptr<MessageQueue> waiter = mine;
  auto sent = std::make_shared<SentMessage>(SentMessage{window->hwnd, message, wParam, lParam, [reply, waiter](LRESULT r) {
                                                          {
                                                            std::lock_guard lock(reply->mutex);
                                                            reply->done = true;
                                                            reply->result = r;
                                                          }
                                                          if (auto q = waiter.lock()) q->Wake();
                                                        }});
  target->Send(sent);
  for (;;) {
    // Messages sent to this thread meanwhile are handled, so two threads sending to each other
    // do not wait for ever.
    while (mine->HandleOneSent()) {
    }
    {
      std::lock_guard lock(reply->mutex);
      if (reply->done) return reply->result;
    }
    // With timers off, this thread's own timers neither end the wait nor move the virtual clock.
    // It wakes for the reply's Wake or for new messages sent to it.
    WaitForQueue(*mine, INFINITE, -1, false);
  }
}

// Only parentless windows have panel records; child windows exist only inside this process.
void UpdateWindowRecord(const Window& window) {
  if (!window.parent) WriteWindowRecord(RecordOf(window));
}

void SetWindowObserver(WindowObserver observer) {
  std::lock_guard lock(S().mutex);
  S().observer = std::move(observer);
}

void NotifyWindowChanged(HWND hwnd) { Notify(&WindowObserver::changed, hwnd); }

// Installing a sink marks this process as hooked and starts the listener, so touches can be routed
// here. Clearing the sink leaves the marker and the listener in place.
void SetTouchSink(std::function<void(int, int)> sink) {
  bool present = static_cast<bool>(sink);
  {
    std::lock_guard lock(S().mutex);
    S().touchSink = std::move(sink);
  }
  // Touches reach the processes that listen for them.
  if (present) {
    SetHookMarker(true);
    EnsureListener();
  }
}

bool HasTouchSink() {
  std::lock_guard lock(S().mutex);
  return static_cast<bool>(S().touchSink);
}

// The sink is copied under the lock and called outside it, as Notify does.
void DeliverTouch(int x, int y) {
  std::function<void(int, int)> sink;
  {
    std::lock_guard lock(S().mutex);
    sink = S().touchSink;
  }
  if (sink) sink(x, y);
}

}  // namespace detail

using namespace detail;

// The class keeps its own copies of the name strings and points info at them, so the caller's
// strings may be freed after return. The duplicate check compares folded names under the lock, and
// an atom is used only on success.
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName || wc->cbWndExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto cls = std::make_shared<WindowClass>();
  cls->name = wc->lpszClassName;
  cls->menuName = wc->lpszMenuName ? wc->lpszMenuName : L"";
  cls->info = *wc;
  cls->info.lpszClassName = cls->name.c_str();
  cls->info.lpszMenuName = wc->lpszMenuName ? cls->menuName.c_str() : nullptr;
  std::lock_guard lock(S().mutex);
  auto key = FoldCase(cls->name);
  if (S().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  cls->atom = S().nextAtom++;
  S().classes[key] = cls;
  return cls->atom;
}

// Fails while the class's window count is above zero. CreateWindowExW raises that count;
// DestroyWindow and ForgetThreadWindows lower it. The instance argument is ignored.
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  std::lock_guard lock(S().mutex);
  auto it = className ? S().classes.find(FoldCase(className)) : S().classes.end();
  if (it == S().classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (it->second->windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  S().classes.erase(it);
  return TRUE;
}

// A null output pointer is reported as a missing class. The copied name pointers point into the
// registered class object.
BOOL GetClassInfoW(HINSTANCE, LPCWSTR className, WNDCLASSW* out) {
  auto cls = FindClass(className);
  if (!cls || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  *out = cls->info;
  return TRUE;
}

// Steps run in this order: find the class, check the parent, allocate a handle, fill the window,
// publish it in the map, write its record, then send WM_CREATE. The window is therefore findable,
// and addressable by other processes, while its procedure handles WM_CREATE.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto cls = FindClass(className);
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  // A message-only window has no parent or owner. It still gets a panel record, but with topLevel
  // false, so broadcasts, FindWindowW and EnumWindows skip it.
  w->messageOnly = parent == HWND_MESSAGE;
  // A non-null parent must be a window of this process. With WS_CHILD it becomes the parent, and
  // the menu value becomes the control id. Without WS_CHILD it becomes the owner instead.
  if (parent && !w->messageOnly) {
    if (!FindLocalWindow(parent)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    if (style & WS_CHILD) {
      w->parent = parent;
      w->id = static_cast<int>(reinterpret_cast<std::intptr_t>(menu));
    } else {
      w->owner = parent;
    }
  }
  HWND hwnd = AllocateWindowHandle();
  if (!hwnd) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // CW_USEDEFAULT puts a position at 0 and a size at the full screen. On an 800x480 panel with all
  // four defaulted, the rect is {0,0,800,480}. Without a panel the metrics are 0, so defaulted
  // sizes are 0.
  int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  if (x == CW_USEDEFAULT) x = 0;
  if (y == CW_USEDEFAULT) y = 0;
  if (width == CW_USEDEFAULT) width = screenW;
  if (height == CW_USEDEFAULT) height = screenH;
  w->hwnd = hwnd;
  w->cls = cls;
  w->proc = cls->info.lpfnWndProc;
  w->style = style;
  w->exStyle = exStyle;
  w->text = windowName ? windowName : L"";
  w->rect = RECT{x, y, x + width, y + height};
  w->instance = instance;
  // Rounds cbWndExtra up to whole slots, all zero. With 8-byte LONG_PTR, 12 bytes give (12+7)/8 =
  // 2 slots.
  w->extra.assign((static_cast<std::size_t>(cls->info.cbWndExtra) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
  w->threadId = GetCurrentThreadId();
  w->queue = CurrentQueue();
  {
    std::lock_guard lock(S().mutex);
    // A child is appended to its parent's list, so the list stays in creation order for GW_CHILD,
    // sibling steps and GetDlgItem.
    S().windows[Key(hwnd)] = w;
    cls->windows++;
    if (w->parent) {
      auto it = S().windows.find(Key(w->parent));
      if (it != S().windows.end()) it->second->children.push_back(hwnd);
    }
  }
  // Every parentless window, message-only ones included, gets a record and a listener so other
  // panel processes can post and send to it.
  if (!w->parent) {
    WriteWindowRecord(RecordOf(*w));
    EnsureListener();
  }
  // Carries the position and size after CW_USEDEFAULT substitution, not the caller's raw values.
  CREATESTRUCTW cs{param, instance, menu, parent, height, width, y, x, static_cast<LONG>(style),
                   windowName, className, exStyle};
  // A WM_CREATE result of -1 aborts creation: the window gets the full destroy sequence and null
  // is returned.
  if (CallWindow(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!FindLocalWindow(hwnd)) return nullptr;  // destroyed while it was being created
  // Observers learn of the window only after WM_CREATE has succeeded.
  Notify(&WindowObserver::created, hwnd);
  return hwnd;
}

// Only the owning thread may destroy a window. The destroying flag, set under the lock, makes a
// nested call return TRUE without repeating teardown. Order: WM_DESTROY, children, owned windows,
// WM_NCDESTROY, observer, removal from the map, timers, record.
BOOL DestroyWindow(HWND hwnd) {
  auto w = FindLocalWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  {
    std::lock_guard lock(S().mutex);
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  CallWindow(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard lock(S().mutex);
    // A copy is needed because each child's DestroyWindow erases itself from this list while the
    // loop runs.
    children = w->children;
  }
  for (HWND child : children) DestroyWindow(child);
  // Owned windows go with their owner.
  for (auto& other : LocalWindows())
    if (other->owner == hwnd) DestroyWindow(other->hwnd);
  CallWindow(hwnd, WM_NCDESTROY, 0, 0);
  Notify(&WindowObserver::destroyed, hwnd);
  {
    std::lock_guard lock(S().mutex);
    // Removal waits until after WM_NCDESTROY, so the procedure can still query its window during
    // teardown.
    S().windows.erase(Key(hwnd));
    w->cls->windows--;
    if (w->parent) {
      auto it = S().windows.find(Key(w->parent));
      if (it != S().windows.end()) std::erase(it->second->children, hwnd);
    }
  }
  // Drops the window's timers so none fire for a dead handle.
  if (auto queue = w->queue.lock()) queue->DropWindow(hwnd);
  if (!w->parent) RemoveWindowRecord(hwnd);
  return TRUE;
}

// WM_CLOSE destroys the window, and the text messages route to the text functions. Every other
// message returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SETTEXT:
      return SetWindowTextW(hwnd, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
      return GetWindowTextW(hwnd, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(hwnd);
    default:
      return 0;
  }
}

// A null procedure gives 0 here, unlike CallWindow, which falls back to DefWindowProcW.
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// A null handle posts to the calling thread. A broadcast goes to every live top-level record,
// locally through the queue and elsewhere through RemotePost. It returns TRUE whatever each post
// did.
BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  if (IsBroadcast(hwnd)) {
    for (const auto& r : LiveWindowRecords()) {
      if (!r.topLevel) continue;
      if (r.pid == static_cast<DWORD>(host::Pid())) {
        if (auto w = FindLocalWindow(r.hwnd))
          if (auto q = w->queue.lock()) q->Post(MSG{r.hwnd, message, wParam, lParam, GetTickCount(), {0, 0}});
      } else {
        RemotePost(r.pid, r.hwnd, message, wParam, lParam);
      }
    }
    return TRUE;
  }
  if (auto w = FindLocalWindow(hwnd)) {
    auto q = w->queue.lock();
    if (q && q->Post(MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}})) return TRUE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // For a handle not in the local map, the panel record decides. A record naming this process
  // means a window already gone here, so it is reported invalid rather than posted to.
  auto record = ReadWindowRecord(hwnd);
  if (!record || record->pid == static_cast<DWORD>(host::Pid()) ||
      !RemotePost(record->pid, hwnd, message, wParam, lParam)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// A broadcast sends to each top-level window in turn, waiting for each, and discards the results.
// A failed single send returns 0 with ERROR_INVALID_WINDOW_HANDLE, so only the last error tells it
// apart from a result of 0.
LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (IsBroadcast(hwnd)) {
    for (const auto& r : LiveWindowRecords()) {
      if (!r.topLevel) continue;
      if (r.pid == static_cast<DWORD>(host::Pid())) {
        if (auto w = FindLocalWindow(r.hwnd)) SendLocal(w, message, wParam, lParam);
      } else {
        RemoteSend(r.pid, r.hwnd, message, wParam, lParam);
      }
    }
    return 0;
  }
  if (auto w = FindLocalWindow(hwnd)) return SendLocal(w, message, wParam, lParam);
  auto record = ReadWindowRecord(hwnd);
  if (!record || record->pid == static_cast<DWORD>(host::Pid())) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto result = RemoteSend(record->pid, hwnd, message, wParam, lParam);
  if (!result) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return *result;
}

// Records come newest first, so the most recently recorded match wins. A null class or name
// matches anything. Class names compare ignoring case; titles must match exactly.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  for (const auto& r : LiveWindowRecords()) {
    if (!r.topLevel) continue;
    if (className && !EqualsNoCase(r.className, className)) continue;
    if (windowName && r.title != windowName) continue;
    return r.hwnd;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// Stops at the first FALSE from the callback but still returns TRUE.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM lParam) {
  if (!callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const auto& r : LiveWindowRecords())
    if (r.topLevel && !callback(r.hwnd, lParam)) break;
  return TRUE;
}

// A record of this process whose window is no longer in the local map counts as gone.
BOOL IsWindow(HWND hwnd) {
  if (!hwnd || IsBroadcast(hwnd)) return FALSE;
  if (FindLocalWindow(hwnd)) return TRUE;
  auto record = ReadWindowRecord(hwnd);
  return record && record->pid != static_cast<DWORD>(host::Pid()) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (auto w = FindLocalWindow(hwnd)) {
    if (processId) *processId = static_cast<DWORD>(host::Pid());
    return w->threadId;
  }
  if (auto record = ReadWindowRecord(hwnd); record && record->pid != static_cast<DWORD>(host::Pid())) {
    if (processId) *processId = record->pid;
    return record->threadId;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

HWND GetParent(HWND hwnd) {
  auto w = FindLocalWindow(hwnd);
  return w ? (w->parent ? w->parent : w->owner) : nullptr;
}

// GW_CHILD gives the first child created, and GW_OWNER gives the owner. Sibling relations exist
// only for children and follow the parent's creation-order list.
HWND GetWindow(HWND hwnd, UINT relation) {
  auto w = FindLocalWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  std::lock_guard lock(S().mutex);
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  if (relation == GW_OWNER) return w->owner;
  if (!w->parent) return nullptr;
  auto it = S().windows.find(Key(w->parent));
  if (it == S().windows.end()) return nullptr;
  const auto& siblings = it->second->children;
  auto pos = std::find(siblings.begin(), siblings.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST:
      return siblings.front();
    case GW_HWNDLAST:
      return siblings.back();
    case GW_HWNDNEXT:
      return pos + 1 < siblings.end() ? *(pos + 1) : nullptr;
    case GW_HWNDPREV:
      return pos > siblings.begin() ? *(pos - 1) : nullptr;
    default:
      return nullptr;
  }
}

// Searches direct children only, by the id given at creation or set through GWL_ID. The error is
// also set when the dialog exists but no child has that id.
HWND GetDlgItem(HWND dialog, int id) {
  auto w = FindLocalWindow(dialog);
  if (w) {
    std::lock_guard lock(S().mutex);
    for (HWND child : w->children) {
      auto it = S().windows.find(Key(child));
      if (it != S().windows.end() && it->second->id == id) return child;
    }
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND hwnd) {
  auto w = FindLocalWindow(hwnd);
  return w ? w->id : 0;
}

// Indices other than the named ones read the extra slots through Slot. Reads hold the lock so they
// never overlap a concurrent SetWindowLongW.
LONG_PTR GetWindowLongW(HWND hwnd, int index) {
  auto w = FindLocalWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  std::lock_guard lock(S().mutex);
  switch (index) {
    case GWL_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_ID:
      return w->id;
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->exStyle);
    case GWL_USERDATA:
      return w->userData;
    default:
      if (auto* slot = Slot(*w, index)) return *slot;
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// Returns the previous value, or 0 on failure. Only style and extended-style changes rewrite the
// panel record and notify the observer; procedure, id, user data and slots change silently.
LONG_PTR SetWindowLongW(HWND hwnd, int index, LONG_PTR value) {
  auto w = FindLocalWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old = 0;
  bool changed = false;
  {
    std::lock_guard lock(S().mutex);
    switch (index) {
      case GWL_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
      case GWL_ID:
        old = w->id;
        w->id = static_cast<int>(value);
        break;
      case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        w->style = static_cast<DWORD>(value);
        changed = true;
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        changed = true;
        break;
      case GWL_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
      default:
        if (auto* slot = Slot(*w, index)) {
          old = *slot;
          *slot = value;
          break;
        }
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
  }
  if (changed) {
    UpdateWindowRecord(*w);
    NotifyWindowChanged(hwnd);
  }
  return old;
}

// Copies at most maxCount-1 characters plus a terminator: name "Button" with maxCount 4 yields
// "But" and returns 3.
int GetClassNameW(HWND hwnd, LPWSTR className, int maxCount) {
  std::wstring name;
  if (auto w = FindLocalWindow(hwnd)) {
    name = w->cls->name;
  } else if (auto record = ReadWindowRecord(hwnd)) {
    name = record->className;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!className || maxCount <= 0) return 0;
  auto n = std::min<std::size_t>(name.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(name.begin(), n, className);
  className[n] = 0;
  return static_cast<int>(n);
}

// A null text stores an empty string. The record is rewritten so other processes see the new
// title.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto w = FindLocalWindow(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard lock(S().mutex);
    w->text = text ? text : L"";
  }
  UpdateWindowRecord(*w);
  NotifyWindowChanged(hwnd);
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int maxCount) {
  std::wstring value;
  if (auto w = FindLocalWindow(hwnd)) {
    std::lock_guard lock(S().mutex);
    value = w->text;
  } else if (auto record = ReadWindowRecord(hwnd)) {
    value = record->title;
  } else {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!text || maxCount <= 0) return 0;
  auto n = std::min<std::size_t>(value.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(value.begin(), n, text);
  text[n] = 0;
  return static_cast<int>(n);
}

// Counts characters without the terminator. An unknown handle gives 0 without setting an error.
int GetWindowTextLengthW(HWND hwnd) {
  if (auto w = FindLocalWindow(hwnd)) {
    std::lock_guard lock(S().mutex);
    return static_cast<int>(w->text.size());
  }
  if (auto record = ReadWindowRecord(hwnd)) return static_cast<int>(record->title.size());
  return 0;
}

// Any command other than SW_HIDE makes the window visible. The result reports the earlier
// visibility, not success.
BOOL ShowWindow(HWND hwnd, int command) {
  auto w = FindLocalWindow(hwnd);
  if (!w) return FALSE;
  bool was;
  {
    std::lock_guard lock(S().mutex);
    was = (w->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE) w->style &= ~WS_VISIBLE;
    else w->style |= WS_VISIBLE;
  }
  UpdateWindowRecord(*w);
  NotifyWindowChanged(hwnd);
  return was ? TRUE : FALSE;
}

// Only checks that the window exists here; nothing is painted.
BOOL UpdateWindow(HWND hwnd) { return FindLocalWindow(hwnd) ? TRUE : FALSE; }

// For another process's handle, only a top-level record counts.
BOOL IsWindowVisible(HWND hwnd) {
  if (auto w = FindLocalWindow(hwnd)) {
    std::lock_guard lock(S().mutex);
    return (w->style & WS_VISIBLE) ? TRUE : FALSE;
  }
  auto record = ReadWindowRecord(hwnd);
  return record && record->topLevel && (record->style & WS_VISIBLE) ? TRUE : FALSE;
}

// Returns the earlier disabled state. WM_ENABLE and the change notification happen only on a real
// change: enabling an enabled window returns FALSE and sends nothing.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  auto w = FindLocalWindow(hwnd);
  if (!w) return FALSE;
  bool wasDisabled;
  {
    std::lock_guard lock(S().mutex);
    wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable) w->style &= ~WS_DISABLED;
    else w->style |= WS_DISABLED;
  }
  if (wasDisabled == !enable) return wasDisabled ? TRUE : FALSE;
  CallWindow(hwnd, WM_ENABLE, enable ? 1 : 0, 0);
  NotifyWindowChanged(hwnd);
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hwnd) {
  auto w = FindLocalWindow(hwnd);
  return w && !(w->style & WS_DISABLED) ? TRUE : FALSE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  if (auto w = FindLocalWindow(hwnd)) {
    std::lock_guard lock(S().mutex);
    *rect = w->rect;
    return TRUE;
  }
  auto record = ReadWindowRecord(hwnd);
  if (!record || !record->topLevel) return FALSE;
  *rect = record->rect;
  return TRUE;
}

// The client area is the whole window rect moved to the origin: {10,20,110,70} gives {0,0,100,50}.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  auto w = FindLocalWindow(hwnd);
  if (!w || !rect) return FALSE;
  std::lock_guard lock(S().mutex);
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

// Sets the rect directly; the repaint flag is ignored, and no size or move message is sent.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL) {
  auto w = FindLocalWindow(hwnd);
  if (!w) return FALSE;
  {
    std::lock_guard lock(S().mutex);
    w->rect = RECT{x, y, x + width, y + height};
  }
  UpdateWindowRecord(*w);
  NotifyWindowChanged(hwnd);
  return TRUE;
}

// Screen size comes from the panel's configuration, and both scroll-bar metrics are a fixed 17.
// Any other index, or no panel, gives 0.
int GetSystemMetrics(int index) {
  try {
    auto config = Panel::Current().Config();
    switch (index) {
      case SM_CXSCREEN:
        return config->screenWidth;
      case SM_CYSCREEN:
        return config->screenHeight;
      case SM_CXVSCROLL:
      case SM_CYHSCROLL:
        return 17;
      default:
        return 0;
    }
  } catch (const PanelError&) {
    return 0;
  }
}

}  // namespace ce
