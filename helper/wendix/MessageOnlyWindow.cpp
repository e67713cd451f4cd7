/*
 * Keeps the hidden window's state behind the public class, which forwards every call to Impl. One
 * shared window procedure finds each window's Impl in a process-wide map keyed by handle, then
 * passes each message to the handler added for its number. Create registers a class and makes the
 * window once. RunMessageLoop does the same with a generated class name when needed, then pumps
 * the calling thread's messages until that window's WM_CLOSE is dispatched. Quit posts that close
 * and, from another thread, waits on an event the loop sets when it ends; separate locks guard
 * creation, loop start and the handler table.
 */
#include "wendix/MessageOnlyWindow.h"

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "ce/handle.h"
#include "ce/sync.h"
#include "ce/window.h"
#include "wendix/CriticalSection.h"

namespace wendix {

// Holds all state of one window; the window procedure reaches it through the handle map, and the
// public methods reach it through impl_.
class MessageOnlyWindow::Impl {
 public:
  Impl();
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  void Create(const std::wstring& className);
  void AddHandler(ce::UINT message, MESSAGEHANDLER* handler);
  void RunMessageLoop();
  void Quit();
  ce::LRESULT WindowProc(ce::HWND hwnd, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam);

  ce::HWND Handle() const { return hwnd_.load(); }
  std::wstring ClassName() const {
    CriticalSectionGuard guard(*createLock_);
    return className_;
  }

 private:
  void RegisterWindowClass(const std::wstring& className);
  void CreateHiddenWindow();
  void Destroy();

  // Atomic because Quit, GetHandle and the window procedure read it from threads other than the
  // loop's; the first message the procedure sees may set it before CreateWindowExW returns.
  std::atomic<ce::HWND> hwnd_{nullptr};
  std::atomic<bool> running_{false};
  std::atomic<bool> quitRequested_{false};
  // Guarded by createLock_; true from the start of Create until Destroy, so a failed Create clears
  // it again.
  bool created_ = false;
  // Manual-reset event that is signalled whenever no loop runs; the loop resets it when it starts
  // and sets it when it ends.
  ce::UniqueHandle loopFinished_;
  std::unique_ptr<ICriticalSection> createLock_;
  std::unique_ptr<ICriticalSection> loopLock_;
  std::unique_ptr<ICriticalSection> handlerLock_;
  std::unordered_map<ce::UINT, MESSAGEHANDLER*> handlers_;
  std::wstring className_;
  // Id of the thread running the loop, 0 when none; Quit compares it with its own thread to decide
  // whether to wait.
  std::atomic<ce::DWORD> loopThread_{0};
};

namespace {

// Windows of this process by handle, for the shared window procedure. Entered at WM_CREATE, left
// at WM_NCDESTROY, so a handle value the platform hands out again never reaches a freed object.
std::mutex gWindowsMutex;
// Allocated on first use and never deleted, so no static destructor tears the map down while
// windows may still receive messages.
std::map<ce::HWND, MessageOnlyWindow::Impl*>& Windows() {
  static auto* windows = new std::map<ce::HWND, MessageOnlyWindow::Impl*>;
  return *windows;
}

std::atomic<unsigned> gClassCounter{0};

// The counter is incremented before use, so the first call gives "wMOW1" and the next "wMOW2",
// unique within the process.
std::wstring GenerateClassName() { return L"wMOW" + std::to_wstring(++gClassCounter); }

// Registers the Impl given as CreateWindowExW's creation parameter at WM_CREATE, then routes each
// message of a known handle to it. Messages that come before WM_CREATE, such as WM_NCCREATE, find
// no entry and get the default procedure.
ce::LRESULT StaticWindowProc(ce::HWND hwnd, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) {
  MessageOnlyWindow::Impl* impl = nullptr;
  {
    std::lock_guard lock(gWindowsMutex);
    if (message == ce::WM_CREATE) {
      const auto* create = reinterpret_cast<const ce::CREATESTRUCTW*>(lParam);
      Windows()[hwnd] = static_cast<MessageOnlyWindow::Impl*>(create->lpCreateParams);
    }
    auto it = Windows().find(hwnd);
    if (it != Windows().end()) impl = it->second;
  }
  // The map's mutex is released before this call, so a handler can send messages to this window
  // without deadlocking on the non-recursive mutex.
  const ce::LRESULT answer =
      impl != nullptr ? impl->WindowProc(hwnd, message, wParam, lParam) : ce::DefWindowProcW(hwnd, message, wParam, lParam);
  // The entry is erased only after WM_NCDESTROY has been handled, so the Impl still receives that
  // last message.
  if (message == ce::WM_NCDESTROY) {
    std::lock_guard lock(gWindowsMutex);
    Windows().erase(hwnd);
  }
  return answer;
}

}  // namespace

// The event starts signalled, which matches no loop running.
MessageOnlyWindow::Impl::Impl()
    : loopFinished_(ce::CreateEventW(nullptr, ce::TRUE, ce::TRUE, nullptr)),
      createLock_(CreateCriticalSection()),
      loopLock_(CreateCriticalSection()),
      handlerLock_(CreateCriticalSection()) {}

MessageOnlyWindow::Impl::~Impl() {
  bool running = false;
  {
    CriticalSectionGuard loop(*loopLock_);
    running = running_;
  }
  // No lock held while the loop ends: a loop that has just started still takes them.
  if (running) Quit();
  // Destroy runs under the create lock, so it cannot overlap a Create that RunMessageLoop starts
  // on another thread.
  CriticalSectionGuard create(*createLock_);
  if (created_) Destroy();
}

// created_ is set before any work, so a second call returns at once, even with another name. On
// failure Destroy undoes whatever exists and clears the flag, so a later Create can succeed.
void MessageOnlyWindow::Impl::Create(const std::wstring& className) {
  CriticalSectionGuard guard(*createLock_);
  if (created_) return;
  created_ = true;
  try {
    RegisterWindowClass(className);
    CreateHiddenWindow();
  } catch (...) {
    Destroy();
    throw;
  }
}

// className_ is set first because wc points into its buffer. It is cleared on failure, so
// GetClassName stays empty and Destroy does not unregister a class this object never registered.
void MessageOnlyWindow::Impl::RegisterWindowClass(const std::wstring& className) {
  className_ = className;
  ce::WNDCLASSW wc{};
  wc.lpfnWndProc = StaticWindowProc;
  wc.hInstance = nullptr;  // the program's module: the panel's programs have no other
  wc.lpszClassName = className_.c_str();
  if (ce::RegisterClassW(&wc) == 0) {
    className_.clear();
    throw std::runtime_error("Failed to register message only window class");
  }
}

// Passes this as the creation parameter, which StaticWindowProc reads at WM_CREATE; with no parent
// and style 0 the window is top-level and never shown.
void MessageOnlyWindow::Impl::CreateHiddenWindow() {
  ce::HWND hwnd = ce::CreateWindowExW(0, className_.c_str(), nullptr, 0, ce::CW_USEDEFAULT, ce::CW_USEDEFAULT,
                                      ce::CW_USEDEFAULT, ce::CW_USEDEFAULT, nullptr, nullptr, nullptr, this);
  if (hwnd == nullptr) throw std::runtime_error("Failed to create message only window");
  hwnd_ = hwnd;
}

// Called with createLock_ held. It skips a handle that is already destroyed, for example one
// closed when WM_CLOSE reached the default procedure, and unregisters only a class that was
// registered.
void MessageOnlyWindow::Impl::Destroy() {
  if (ce::HWND hwnd = hwnd_.load(); hwnd != nullptr && ce::IsWindow(hwnd)) ce::DestroyWindow(hwnd);
  if (!className_.empty()) ce::UnregisterClassW(className_.c_str(), nullptr);
  created_ = false;
}

// Overwrites any earlier handler for the same message; a null handler sends that message back to
// the default procedure.
void MessageOnlyWindow::Impl::AddHandler(ce::UINT message, MESSAGEHANDLER* handler) {
  CriticalSectionGuard guard(*handlerLock_);
  handlers_[message] = handler;
}

// handlerLock_ is held across Invoke, so an AddHandler from another thread waits until a running
// handler returns.
ce::LRESULT MessageOnlyWindow::Impl::WindowProc(ce::HWND hwnd, ce::UINT message, ce::WPARAM wParam,
                                                ce::LPARAM lParam) {
  CriticalSectionGuard guard(*handlerLock_);
  ce::HWND none = nullptr;
  // Records the handle on the first message, before CreateWindowExW returns, so handlers see it
  // during creation; a handle that is already set is kept.
  hwnd_.compare_exchange_strong(none, hwnd);
  auto it = handlers_.find(message);
  if (it != handlers_.end() && it->second != nullptr) return it->second->Invoke(hwnd, message, wParam, lParam);
  return ce::DefWindowProcW(hwnd, message, wParam, lParam);
}

void MessageOnlyWindow::Impl::RunMessageLoop() {
  {
    CriticalSectionGuard guard(*loopLock_);
    if (running_) throw std::runtime_error("Message loop already running");
    running_ = true;
    loopThread_ = ce::GetCurrentThreadId();  // with running_: a Quit from another thread waits from now on
    quitRequested_ = false;
    ce::ResetEvent(loopFinished_.get());
  }
  // Whatever ends the loop, it is marked ended, and a waiting Quit returns.
  struct LoopEnd {
    Impl& impl;
    ~LoopEnd() {
      impl.loopThread_ = 0;
      impl.running_ = false;
      ce::SetEvent(impl.loopFinished_.get());
    }
  } end{*this};

  // Reads created_ under the lock, and Create checks it again under its own lock, so a Create
  // racing in from another thread still makes only one window.
  bool created = false;
  {
    CriticalSectionGuard guard(*createLock_);
    created = created_;
  }
  if (!created) Create(GenerateClassName());
  // A Quit that came before the window existed had nothing to post to.
  if (quitRequested_.exchange(false)) ce::PostMessageW(hwnd_.load(), ce::WM_CLOSE, 0, 0);

  ce::MSG msg{};
  // GetMessageW returns 0 for WM_QUIT and -1 on error, and either one ends the loop.
  while (ce::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ce::TranslateMessage(&msg);
    ce::DispatchMessageW(&msg);
    // Stops right after this window's own WM_CLOSE is dispatched; when no handler takes WM_CLOSE,
    // the default procedure has destroyed the window by then.
    if (msg.message == ce::WM_CLOSE && msg.hwnd != nullptr && msg.hwnd == hwnd_.load()) break;
  }
}

// The flag is set before the post, so a loop still creating its window posts the close itself. A
// Quit on the loop's own thread, or with no loop running, returns at once.
void MessageOnlyWindow::Impl::Quit() {
  quitRequested_ = true;
  if (ce::HWND hwnd = hwnd_.load(); hwnd != nullptr) ce::PostMessageW(hwnd, ce::WM_CLOSE, 0, 0);
  const ce::DWORD loopThread = loopThread_.load();
  if (loopThread != 0 && loopThread != ce::GetCurrentThreadId()) ce::WaitForSingleObject(loopFinished_.get(), ce::INFINITE);
}

// Destroying impl_ with this object ends a running loop first, then destroys the window and its
// class.
MessageOnlyWindow::MessageOnlyWindow() : impl_(std::make_unique<Impl>()) {}
MessageOnlyWindow::~MessageOnlyWindow() = default;

void MessageOnlyWindow::Create(const std::wstring& className) { impl_->Create(className); }
void MessageOnlyWindow::AddHandler(ce::UINT message, MESSAGEHANDLER* handler) { impl_->AddHandler(message, handler); }
void MessageOnlyWindow::RunMessageLoop() { impl_->RunMessageLoop(); }
void MessageOnlyWindow::Quit() { impl_->Quit(); }
ce::HWND MessageOnlyWindow::GetHandle() const { return impl_->Handle(); }
std::wstring MessageOnlyWindow::GetClassName() const { return impl_->ClassName(); }

}  // namespace wendix
