// The window and message core of the layer, for the services built on it (dialogs, controls, the
// front ends): window objects with their procedure, child windows with ids, per-thread message
// queues that a modal loop can pump, and a queue descriptor that polls readable when the queue has
// work.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ce/window.h"
#include "host/ipc.h"
#include "internal.h"
#include "sync/waitable.h"

namespace ce::detail {

struct WindowClass {
  std::wstring name;
  WNDCLASSW info{};  // lpszClassName / lpszMenuName point into the strings below
  std::wstring menuName;
  ATOM atom = 0;
  int windows = 0;
};

class MessageQueue;

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowClass> cls;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::wstring text;
  HWND parent = nullptr;  // children only
  HWND owner = nullptr;   // owned top-level windows
  bool messageOnly = false;
  int id = 0;
  RECT rect{};
  HINSTANCE instance = nullptr;
  LONG_PTR userData = 0;
  std::vector<LONG_PTR> extra;  // cbWndExtra, in LONG_PTR slots
  std::vector<HWND> children;   // creation order
  DWORD threadId = 0;
  std::weak_ptr<MessageQueue> queue;
  bool destroying = false;

  bool TopLevel() const { return !parent && !messageOnly; }
};

// A message sent to a window of the queue's thread; the reply goes back to whoever sent it.
struct SentMessage {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::function<void(LRESULT)> reply;
};

class MessageQueue {
 public:
  explicit MessageQueue(DWORD threadId);
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  DWORD ThreadId() const { return threadId_; }
  // Readable while the queue may have work; Drain() after waking.
  int Fd() const { return event_.fd(); }
  void Drain();
  void Wake();

  // False once the owning thread has ended.
  bool Post(const MSG& msg);
  bool Send(std::shared_ptr<SentMessage> sent);
  void Quit(int code);

  // Handles one message sent to this thread; false when none waits. Owner thread only.
  bool HandleOneSent();
  // The next posted message (or due timer, or quit) matching the filter.
  bool Take(MSG* msg, HWND filter, UINT min, UINT max, bool remove);
  bool HasInput(HWND filter, UINT min, UINT max);
  // Milliseconds on the panel clock until the next timer is due; none without timers.
  std::optional<std::uint64_t> NextTimerDue();

  UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
  bool KillTimer(HWND window, UINT_PTR id);
  void DropWindow(HWND window);  // its timers
  void Close();
  // Waits through the kernel (MsgWaitForMultipleObjects) are woken by every new input.
  void AddKernelWaiter(const std::shared_ptr<Kernel>& kernel);
  void RemoveKernelWaiter();

 private:
  struct Timer {
    HWND window;
    UINT_PTR id;
    UINT elapse;
    TIMERPROC proc;
    std::uint64_t due;
  };
  bool Matches(const MSG& msg, HWND filter, UINT min, UINT max) const;

  DWORD threadId_;
  host::Event event_;
  std::mutex mutex_;
  std::deque<MSG> posted_;
  std::deque<std::shared_ptr<SentMessage>> sent_;
  std::vector<Timer> timers_;
  UINT_PTR nextTimerId_ = 0x7F00;
  bool quit_ = false;
  int quitCode_ = 0;
  bool closed_ = false;
  int kernelWaiters_ = 0;
  std::shared_ptr<Kernel> kernel_;
};

// The calling thread's queue as an object WaitForMultipleObjects accepts.
class QueueWaitable : public Waitable {
 public:
  explicit QueueWaitable(std::shared_ptr<MessageQueue> queue);
  const char* Kind() const override { return "message queue"; }
  void BeginWait(WaitSlot&) override { queue_->AddKernelWaiter(kernelShared()); }
  void EndWait(WaitSlot&) override { queue_->RemoveKernelWaiter(); }
  bool IsSignalled(WaitSlot&) override { return queue_->HasInput(nullptr, 0, 0); }

 private:
  std::shared_ptr<MessageQueue> queue_;
};

// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> CurrentQueue();
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId);
// Pumps sent messages and waits until the queue has input or timeoutMs (panel clock; INFINITE for
// none) has passed; a virtual clock is moved on to the next timer when nothing else arrives.
// extraFd, when given, also ends the wait when readable. True when woken by input. Without timers
// (a thread waiting for a reply) the queue's timers neither end the wait nor move the clock.
bool WaitForQueue(MessageQueue& queue, DWORD timeoutMs, int extraFd = -1, bool timers = true);

// Windows of this process.
std::shared_ptr<Window> FindLocalWindow(HWND hwnd);
std::vector<std::shared_ptr<Window>> LocalWindows();
bool IsChildOf(HWND parent, HWND window);
// A thread that ends takes its windows along (without further messages).
void ForgetThreadWindows(DWORD threadId);
// Calls the window's procedure on this thread (no lock held); 0 for a window that is gone.
LRESULT CallWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Sends to a window of this process from any thread.
LRESULT SendLocal(const std::shared_ptr<Window>& window, UINT message, WPARAM wParam, LPARAM lParam);
// Windows of other panel processes.
void UpdateWindowRecord(const Window& window);

// Observers of window life (front ends): called on the window's thread.
struct WindowObserver {
  std::function<void(HWND)> created;
  std::function<void(HWND)> destroyed;
  std::function<void(HWND)> changed;  // text, style, visibility, position
};
void SetWindowObserver(WindowObserver observer);
void NotifyWindowChanged(HWND hwnd);

// A touch handed to this process (after its hooks): the front end may turn it into a click.
void SetTouchSink(std::function<void(int x, int y)> sink);
bool HasTouchSink();

// Panel-wide: window handles, registered messages, window records, hooks.
HWND AllocateWindowHandle();
struct WindowRecord {
  HWND hwnd;
  DWORD pid;
  std::uint64_t start;
  DWORD threadId;
  bool topLevel;
  std::wstring className;
  std::wstring title;
  DWORD style = 0;  // WS_VISIBLE among them: what the screen shows
  DWORD exStyle = 0;
  RECT rect{};
};
void WriteWindowRecord(const WindowRecord& record);
// The record's name in the windows table (no allocation beyond the text: used at exit).
std::string WindowRecordName(HWND hwnd);
void RemoveWindowRecord(HWND hwnd);
std::optional<WindowRecord> ReadWindowRecord(HWND hwnd);  // of a live process only
std::vector<WindowRecord> LiveWindowRecords();            // newest first
void SetHookMarker(bool present);
std::vector<std::pair<DWORD, std::uint64_t>> HookedProcesses();

// After a boot emptied run/: this process's windows, handles and listener start afresh there.
void ResetWindowState();
void ResetListener();

// Between processes.
void EnsureListener();
bool RemotePost(DWORD pid, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool RemotePostThread(DWORD pid, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
std::optional<LRESULT> RemoteSend(DWORD pid, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
bool RemoteTouch(DWORD pid, int x, int y);
// Runs the hooks of this process for one mouse message.
void RunMouseHooks(UINT message, int x, int y);
void DeliverTouch(int x, int y);

}  // namespace ce::detail
