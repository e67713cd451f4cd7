// Windows and messages: classes, window life, the message loop, timers, hooks, and messages between
// panel processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/input.h"
#include "panel/screen.h"

namespace {

using namespace std::chrono_literals;

// Polls the predicate every 5 ms. It gives up with false only when a check fails after the limit
// has passed, so a predicate that turns true late is still seen once more before the deadline
// check.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// What a test window saw, in order.
struct Seen {
  // Each entry is built by RecordingProc as "message:control id:wParam", with the message in hex
  // and the other two in decimal.
  std::vector<std::string> events;
  void Add(const std::string& e) { events.push_back(e); }
};
// This is thread-local, so windows created on other threads (as in the deadlock test) never record
// into the fixture's list. The fixture sets it for the test thread and clears it before destroying
// windows.
thread_local Seen* tSeen = nullptr;

ce::LRESULT RecordingProc(ce::HWND hwnd, ce::UINT msg, ce::WPARAM wParam, ce::LPARAM lParam) {
  if (tSeen) {
    std::ostringstream s;
    // Every message is recorded before any handling, including the creation message that arrives
    // before CreateWindowExW returns. GetDlgCtrlID gives 0 for top-level windows, so "1:0:0" is
    // WM_CREATE on a window with no id.
    s << std::hex << msg << ":" << std::dec << ce::GetDlgCtrlID(hwnd) << ":" << wParam;
    tSeen->Add(s.str());
  }
  if (msg == ce::WM_CREATE) {
    auto* cs = reinterpret_cast<ce::CREATESTRUCTW*>(lParam);
    // A create parameter of -1 makes WM_CREATE answer -1, which makes CreateWindowExW return null.
    // ClassesAndWindowLife relies on this to test a refused window.
    if (cs->lpCreateParams == reinterpret_cast<void*>(-1)) return -1;
  }
  // WM_USER + 1 answers three times wParam. For example, 14 gives 42 and 5 gives 15, which the
  // cross-thread test checks.
  if (msg == ce::WM_USER + 1) return static_cast<ce::LRESULT>(wParam) * 3;
  return ce::DefWindowProcW(hwnd, msg, wParam, lParam);
}

class WindowTest : public ::testing::Test {
 protected:
  static ce::PanelConfig Config() {
    auto config = ce::PanelConfig::Default();
    config.screenWidth = 1024;
    config.screenHeight = 600;
    return config;
  }
  WindowTest() : panel_(Config()) {
    tSeen = &seen_;
    ce::WNDCLASSW wc{};
    wc.lpfnWndProc = RecordingProc;
    // This gives two LONG_PTR slots of extra bytes. Offset sizeof(LONG_PTR) is inside them, while
    // offset 2 * sizeof(LONG_PTR) is past the end and fails with ERROR_INVALID_PARAMETER.
    wc.cbWndExtra = 2 * sizeof(ce::LONG_PTR);
    wc.lpszClassName = L"TestWindow";
    ce::RegisterClassW(&wc);
  }
  ~WindowTest() override {
    tSeen = nullptr;
    // Tracked windows are destroyed before the class is unregistered, because UnregisterClassW
    // fails with ERROR_CLASS_HAS_WINDOWS while any window of the class still exists.
    for (auto h : created_)
      if (ce::IsWindow(h)) ce::DestroyWindow(h);
    ce::UnregisterClassW(L"TestWindow", nullptr);
    // Child processes are killed and then waited for. MessagesBetweenProcesses clears this list
    // after its child exits on its own, so an exited pid is not waited on a second time.
    for (int pid : children_) {
      ::kill(pid, SIGKILL);
      ce::testing::WaitProgram(pid);
    }
    ce::MSG msg;
    // Leftover posted messages are drained so the next test run on this thread starts with an
    // empty queue.
    while (ce::PeekMessageW(&msg, nullptr, 0, 0, ce::PM_REMOVE)) {
    }
  }

  ce::HWND Create(const wchar_t* title = L"w", ce::HWND parent = nullptr, int id = 0, ce::DWORD style = 0,
                  void* param = nullptr) {
    // The class is named in lower case on purpose: the registered "TestWindow" is still found,
    // because class names match without regard to case. WS_CHILD is added only for a real parent
    // with a nonzero id. A parent of HWND_MESSAGE therefore yields a message-only window, not a
    // child.
    ce::HWND h = ce::CreateWindowExW(0, L"testwindow", title, style | (parent && parent != ce::HWND_MESSAGE && id ? ce::WS_CHILD : 0),
                                     ce::CW_USEDEFAULT, ce::CW_USEDEFAULT, ce::CW_USEDEFAULT, ce::CW_USEDEFAULT, parent,
                                     reinterpret_cast<ce::HMENU>(static_cast<std::intptr_t>(id)), nullptr, param);
    if (h) created_.push_back(h);
    return h;
  }

  // Starts window_child with a window of the class; returns its pid once the window is up.
  int StartChild(const std::string& cls, const std::string& log) {
    int pid = ce::testing::StartProgram(panel_.root(), {ce::testing::ProgramPath("platform_window_child"), cls, log});
    children_.push_back(pid);
    // This uses EXPECT rather than ASSERT, so a child that never writes "ready" still returns its
    // pid. It was already recorded above, so the destructor kills it either way.
    EXPECT_TRUE(WaitFor([&] { return ce::testing::ReadHostFile(log).find("ready") != std::string::npos; }));
    return pid;
  }

  static std::vector<std::string> Lines(const std::string& path, const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream in(ce::testing::ReadHostFile(path));
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
  }

  ce::testing::TempPanel panel_;
  Seen seen_;
  std::vector<ce::HWND> created_;
  std::vector<int> children_;
};

TEST_F(WindowTest, RegisteredMessagesAreOneIdPerNameFromC000) {
  ce::UINT a = ce::RegisterWindowMessageW(L"TessarynRuntimeIPCMessage");
  EXPECT_GE(a, 0xC000u);
  // Names are compared without case: the lower-case spelling gets the same id as the mixed-case
  // one.
  EXPECT_EQ(ce::RegisterWindowMessageW(L"tessarynruntimeipcmessage"), a);
  ce::UINT b = ce::RegisterWindowMessageW(L"ORVAVestrumMsg");
  EXPECT_NE(b, a);
  EXPECT_GE(b, 0xC000u);
  EXPECT_EQ(ce::RegisterWindowMessageW(L""), 0u);
  EXPECT_EQ(ce::RegisterWindowMessageW(nullptr), 0u);
  // A name with line breaks does not disturb the shared table.
  ce::UINT odd = ce::RegisterWindowMessageW(L"two\nlines");
  EXPECT_NE(odd, 0u);
  EXPECT_EQ(ce::RegisterWindowMessageW(L"TWO\nLINES"), odd);
}

TEST_F(WindowTest, ClassesAndWindowLife) {
  ce::WNDCLASSW wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = L"TESTWINDOW";
  // Only the case differs from the fixture's "TestWindow", so registration fails as a duplicate.
  EXPECT_EQ(ce::RegisterClassW(&wc), 0);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_CLASS_ALREADY_EXISTS);
  EXPECT_EQ(ce::CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_CANNOT_FIND_WND_CLASS);

  // WM_CREATE sees the create parameter before CreateWindowExW returns; -1 refuses the window.
  int marker = 0;
  ce::HWND top = Create(L"top", nullptr, 0, 0, &marker);
  ASSERT_NE(top, nullptr);
  ASSERT_FALSE(seen_.events.empty());
  EXPECT_EQ(seen_.events.front(), "1:0:0");
  // The -1 parameter is refused inside WM_CREATE, so Create returns null and nothing is added to
  // created_.
  EXPECT_EQ(Create(L"refused", nullptr, 0, 0, reinterpret_cast<void*>(-1)), nullptr);

  ce::HWND a = Create(L"a", top, 11);
  ce::HWND b = Create(L"b", top, 12);
  // The grandchild's parent is the child a, not top. This is why GetDlgItem(top, 13) below finds
  // nothing.
  ce::HWND grand = Create(L"g", a, 13);
  EXPECT_EQ(ce::GetDlgItem(top, 12), b);
  EXPECT_EQ(ce::GetDlgItem(top, 13), nullptr);  // not a direct child
  EXPECT_EQ(ce::GetParent(grand), a);
  EXPECT_EQ(ce::GetWindow(top, ce::GW_CHILD), a);
  EXPECT_EQ(ce::GetWindow(a, ce::GW_HWNDNEXT), b);
  ce::RECT r{};
  ASSERT_TRUE(ce::GetWindowRect(top, &r));
  // CW_USEDEFAULT in Create takes the whole screen set in Config(), which is 1024 by 600.
  EXPECT_EQ(r.right - r.left, 1024);  // default size: the screen of panel.xml
  EXPECT_EQ(ce::GetSystemMetrics(ce::SM_CXSCREEN), 1024);
  EXPECT_EQ(ce::GetSystemMetrics(ce::SM_CYSCREEN), 600);

  // Extra window bytes and user data.
  EXPECT_EQ(ce::SetWindowLongW(top, sizeof(ce::LONG_PTR), 77), 0);
  EXPECT_EQ(ce::GetWindowLongW(top, sizeof(ce::LONG_PTR)), 77);
  EXPECT_EQ(ce::GetWindowLongW(top, 2 * sizeof(ce::LONG_PTR)), 0);
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_PARAMETER);

  EXPECT_FALSE(ce::UnregisterClassW(L"TestWindow", nullptr));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_CLASS_HAS_WINDOWS);

  // WM_CLOSE through the default procedure destroys the window, children first after the parent's
  // WM_DESTROY.
  seen_.events.clear();
  EXPECT_EQ(ce::SendMessageW(top, ce::WM_CLOSE, 0, 0), 0);
  // Reading the sequence: top gets the close message (10) and then its 2. Next, child 11 and its
  // own child 13 each get 2, and their 82 messages follow deepest first (13, then 11). Child 12
  // comes after that, and top's 82 is last.
  std::vector<std::string> expected = {"10:0:0", "2:0:0", "2:11:0", "2:13:0", "82:13:0", "82:11:0",
                                       "2:12:0", "82:12:0", "82:0:0"};
  EXPECT_EQ(seen_.events, expected);
  for (auto h : {top, a, b, grand}) EXPECT_FALSE(ce::IsWindow(h));
  // top is already gone, so a second destroy fails with an invalid-handle error instead of
  // repeating the chain.
  EXPECT_FALSE(ce::DestroyWindow(top));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, MessageLoopOrderFiltersAndQuit) {
  ce::HWND w = Create();
  for (int i = 0; i < 5; ++i) ce::PostMessageW(w, ce::WM_USER + 2, i, 0);
  ce::PostMessageW(w, ce::WM_USER + 3, 99, 0);
  ce::PostQuitMessage(4);
  ce::MSG msg;
  // A filter takes the later message first and leaves the rest in order.
  ASSERT_TRUE(ce::PeekMessageW(&msg, w, ce::WM_USER + 3, ce::WM_USER + 3, ce::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 99u);
  EXPECT_FALSE(ce::PeekMessageW(&msg, nullptr, ce::WM_USER + 3, ce::WM_USER + 3, ce::PM_NOREMOVE));
  std::vector<ce::WPARAM> order;
  int result;
  while ((result = ce::GetMessageW(&msg, nullptr, 0, 0)) > 0) order.push_back(msg.wParam);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(msg.message, ce::WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
  EXPECT_EQ(order, (std::vector<ce::WPARAM>{0, 1, 2, 3, 4}));
  EXPECT_FALSE(ce::PeekMessageW(&msg, nullptr, 0, 0, ce::PM_REMOVE));  // quit was taken once
}

TEST_F(WindowTest, MessageQueueIsWaitable) {
  // This is a manual-reset event that starts unsignalled. With an empty queue, a zero-time wait
  // must therefore time out.
  ce::HANDLE event = ce::CreateEventW(nullptr, 1, 0, nullptr);
  EXPECT_EQ(ce::MsgWaitForMultipleObjects(1, &event, 0, 0, ce::QS_ALLINPUT), ce::WAIT_TIMEOUT);
  ce::DWORD self = ce::GetCurrentThreadId();
  std::thread poster([&] {
    std::this_thread::sleep_for(20ms);
    ce::PostThreadMessageW(self, ce::WM_USER, 0, 0);
  });
  auto start = std::chrono::steady_clock::now();
  // The thread message posted 20 ms later ends the wait with WAIT_OBJECT_0 plus the handle count
  // (1), meaning input arrived. The elapsed-time check shows it did not wait out the full 5000 ms.
  EXPECT_EQ(ce::MsgWaitForMultipleObjects(1, &event, 0, 5000, ce::QS_ALLINPUT), ce::WAIT_OBJECT_0 + 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  poster.join();
  ce::SetEvent(event);
  // Once the event is set, the result is its index 0, not the input result.
  EXPECT_EQ(ce::MsgWaitForMultipleObjects(1, &event, 0, 0, ce::QS_ALLINPUT), ce::WAIT_OBJECT_0);
  ce::CloseHandle(event);
}

TEST_F(WindowTest, OtherThreadsPostSendAndDoNotDeadlock) {
  ce::HWND w = Create();
  ce::DWORD mainThread = ce::GetCurrentThreadId();
  std::atomic<ce::LRESULT> answer{0};
  std::atomic<bool> done{false};
  std::atomic<bool> mainSent{false};
  // The main thread reads this only after WM_USER + 5 arrives. The other thread posts that message
  // after creating the window, so the handle is already set by then.
  ce::HWND otherWindow = nullptr;
  std::thread other([&] {
    // The other thread owns a window too and sends to ours; our handler sends back to it.
    otherWindow = ce::CreateWindowExW(0, L"TestWindow", L"o", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ce::PostThreadMessageW(mainThread, ce::WM_USER + 5, 1, 0);
    // This blocks until the main thread's peek loop dispatches the send to w. The answer 42 comes
    // from RecordingProc tripling 14.
    answer = ce::SendMessageW(w, ce::WM_USER + 1, 14, 0);
    done = true;
    // Our send may be answered before the main thread took the posted message: the window stays
    // until the main thread's send to it has been answered too.
    ce::MSG pending;
    // The thread keeps pumping until the main thread's send to otherWindow has returned, so the
    // window is never destroyed while that send is pending.
    while (!mainSent) {
      if (ce::PeekMessageW(&pending, nullptr, 0, 0, ce::PM_REMOVE)) ce::DispatchMessageW(&pending);
      else std::this_thread::sleep_for(1ms);
    }
    ce::DestroyWindow(otherWindow);
  });
  ce::MSG msg;
  bool gotThreadMessage = false;
  while (!done || !gotThreadMessage) {
    if (ce::PeekMessageW(&msg, nullptr, 0, 0, ce::PM_REMOVE)) {
      if (!msg.hwnd && msg.message == ce::WM_USER + 5) {
        gotThreadMessage = true;
        // A send to a window of a thread that is itself waiting in a send is still answered.
        EXPECT_EQ(ce::SendMessageW(otherWindow, ce::WM_USER + 1, 5, 0), 15);
        mainSent = true;
      }
      // The thread message has no window, so dispatching it does not reach RecordingProc.
      ce::DispatchMessageW(&msg);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  other.join();
  EXPECT_TRUE(gotThreadMessage);
  EXPECT_EQ(answer, 42);
  // Only the owning thread destroys a window.
  std::thread([&] {
    // The attempt comes from a fresh thread that does not own w, so it is denied. The fixture's
    // destructor later destroys w from the owning thread.
    EXPECT_FALSE(ce::DestroyWindow(w));
    EXPECT_EQ(ce::GetLastError(), ce::ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_FALSE(ce::PostThreadMessageW(0x7FFFFFF0, ce::WM_USER, 0, 0));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_THREAD_ID);
}

// TimerProc receives no context pointer, so it records ticks into a global. The global is cleared
// right after the timer is set, before any message is pumped.
std::vector<ce::UINT_PTR> gTimerProcTicks;
void TimerProc(ce::HWND, ce::UINT, ce::UINT_PTR id, ce::DWORD) { gTimerProcTicks.push_back(id); }

TEST_F(WindowTest, TimersRunOnThePanelClock) {
  auto& clock = panel_.UseVirtualClock();
  ce::HWND w = Create();
  auto start = clock.MonotonicMs();
  // A window timer with an explicit id returns that id. The thread timer below has no window, so
  // its id is chosen by the call and only checked to be nonzero.
  ASSERT_EQ(ce::SetTimer(w, 1, 1000, nullptr), 1u);
  ce::UINT_PTR procTimer = ce::SetTimer(nullptr, 0, 250, TimerProc);
  ASSERT_NE(procTimer, 0u);
  gTimerProcTicks.clear();
  ce::MSG msg;
  int windowTicks = 0;
  auto realStart = std::chrono::steady_clock::now();
  // The loop stops after three ticks of the 1000 ms window timer, which is at least 3000 ms of
  // panel time. Over that span the 250 ms thread timer is due twelve times, and the bound of 11
  // allows for ordering at the 3000 ms mark.
  while (windowTicks < 3 && ce::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == ce::WM_TIMER && msg.hwnd == w) {
      EXPECT_EQ(msg.wParam, 1u);
      ++windowTicks;
    }
    ce::DispatchMessageW(&msg);
  }
  // Three seconds of panel time, in far less real time.
  EXPECT_GE(clock.MonotonicMs() - start, 3000u);
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, 2s);
  EXPECT_GE(gTimerProcTicks.size(), 11u);
  EXPECT_TRUE(ce::KillTimer(w, 1));
  // A timer that was already killed reports false.
  EXPECT_FALSE(ce::KillTimer(w, 1));
  EXPECT_TRUE(ce::KillTimer(nullptr, procTimer));
  clock.Advance(5000);
  // After both timers were killed, advancing the clock 5000 ms produces no WM_TIMER.
  EXPECT_FALSE(ce::PeekMessageW(&msg, nullptr, ce::WM_TIMER, ce::WM_TIMER, ce::PM_REMOVE));
  // A destroyed window's timer goes with it.
  ce::SetTimer(w, 2, 10, nullptr);
  ce::DestroyWindow(w);
  clock.Advance(100);
  EXPECT_FALSE(ce::PeekMessageW(&msg, nullptr, ce::WM_TIMER, ce::WM_TIMER, ce::PM_REMOVE));
}

std::vector<std::string> gHookCalls;
ce::HHOOK gOlder = nullptr, gNewer = nullptr;
ce::LRESULT OlderHook(int code, ce::WPARAM wParam, ce::LPARAM lParam) {
  gHookCalls.push_back("older " + std::to_string(wParam));
  // CallNextHookEx passes the event on to the next hook in the chain. Without it, OlderHook would
  // never be called after NewerHook.
  return ce::CallNextHookEx(gOlder, code, wParam, lParam);
}
ce::LRESULT NewerHook(int code, ce::WPARAM wParam, ce::LPARAM lParam) {
  auto* data = reinterpret_cast<ce::MSLLHOOKSTRUCT*>(lParam);
  gHookCalls.push_back("newer " + std::to_string(wParam) + " " + std::to_string(data->pt.x) + "," +
                       std::to_string(data->pt.y));
  return ce::CallNextHookEx(gNewer, code, wParam, lParam);
}

TEST_F(WindowTest, MouseHookChainInThisProcess) {
  // Hook type 7 is refused, and so is a WH_MOUSE_LL hook with no procedure.
  EXPECT_EQ(ce::SetWindowsHookExW(7, OlderHook, nullptr, 0), nullptr);
  EXPECT_EQ(ce::SetWindowsHookExW(ce::WH_MOUSE_LL, nullptr, nullptr, 0), nullptr);
  gHookCalls.clear();
  gOlder = ce::SetWindowsHookExW(ce::WH_MOUSE_LL, OlderHook, nullptr, 0);
  gNewer = ce::SetWindowsHookExW(ce::WH_MOUSE_LL, NewerHook, nullptr, 0);
  ASSERT_TRUE(gOlder && gNewer);
  EXPECT_EQ(ce::FeedTouch(10, 20), 1);
  // The most recently set hook runs first for each event. One touch produces two events, 513 and
  // then 514, at the touched point, and each event passes through both hooks. FeedTouch returns 1
  // while the hooks are installed; after both are removed it returns 0 and no hook runs.
  EXPECT_EQ(gHookCalls, (std::vector<std::string>{"newer 513 10,20", "older 513", "newer 514 10,20", "older 514"}));
  EXPECT_TRUE(ce::UnhookWindowsHookEx(gNewer));
  // A handle that was already unhooked fails with ERROR_INVALID_HOOK_HANDLE.
  EXPECT_FALSE(ce::UnhookWindowsHookEx(gNewer));
  EXPECT_EQ(ce::GetLastError(), ce::ERROR_INVALID_HOOK_HANDLE);
  EXPECT_TRUE(ce::UnhookWindowsHookEx(gOlder));
  gHookCalls.clear();
  EXPECT_EQ(ce::FeedTouch(1, 1), 0);
  EXPECT_TRUE(gHookCalls.empty());
}

TEST_F(WindowTest, MessagesBetweenProcesses) {
  std::string log = panel_.root() + "/child.log";
  int pid = StartChild("ChildWindowClass", log);
  // The lower-case class name finds the other process's window. A title, when given, must match
  // for the window to be found.
  ce::HWND child = ce::FindWindowW(L"childwindowclass", nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(ce::FindWindowW(L"ChildWindowClass", L"child window"), child);
  EXPECT_EQ(ce::FindWindowW(L"ChildWindowClass", L"other title"), nullptr);
  ce::DWORD childPid = 0;
  ce::DWORD childThread = ce::GetWindowThreadProcessId(child, &childPid);
  EXPECT_EQ(childPid, static_cast<ce::DWORD>(pid));
  EXPECT_NE(childThread, 0u);
  EXPECT_TRUE(ce::IsWindow(child));
  wchar_t name[64];
  // The result is the length in characters: "ChildWindowClass" has 16.
  EXPECT_EQ(ce::GetClassNameW(child, name, 64), 16);
  EXPECT_STREQ(name, L"ChildWindowClass");

  // Posted messages arrive in order.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(ce::PostMessageW(child, ce::WM_USER + (i % 3), i, -i));
  ASSERT_TRUE(WaitFor([&] { return Lines(log, "post").size() == 200; }));
  auto posts = Lines(log, "post");
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(posts[i], "post " + std::to_string(i % 3) + " " + std::to_string(i) + " " + std::to_string(-i));

  // Sent messages return the handler's answer, also when the handler sends back to us.
  EXPECT_EQ(ce::SendMessageW(child, ce::RegisterWindowMessageW(L"windowtestadd"), 40, 2), 42);
  ce::HWND mine = Create();
  // The child sends back to mine while this thread waits in SendMessageW. That inner send must be
  // answered for 16 to come back.
  EXPECT_EQ(ce::SendMessageW(child, ce::RegisterWindowMessageW(L"WindowTestCallBack"), 5,
                             reinterpret_cast<ce::LPARAM>(mine)),
            16);

  // Thread messages, and a touch through the child's hook.
  EXPECT_TRUE(ce::PostThreadMessageW(childThread, ce::WM_USER + 50, 8, 0));
  ASSERT_TRUE(WaitFor([&] { return !Lines(log, "thread").empty(); }));
  EXPECT_EQ(Lines(log, "thread")[0], "thread 8");
  EXPECT_EQ(ce::FeedTouch(30, 40), 1);
  // The hook log is read right after FeedTouch returns, without waiting, and shows both events at
  // (30, 40).
  EXPECT_EQ(Lines(log, "hook"), (std::vector<std::string>{"hook 513 30 40", "hook 514 30 40"}));

  // The panel's sockets are for their owner only.
  struct stat st {};
  ASSERT_EQ(::stat((panel_.root() + "/run/ipc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((panel_.root() + "/run/ipc/" + std::to_string(pid) + ".sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A close request ends the child; its window is gone for everybody.
  ASSERT_TRUE(ce::PostMessageW(child, ce::WM_CLOSE, 0, 0));
  EXPECT_EQ(ce::testing::WaitProgram(pid), 0);
  // The child already exited and was waited for, so the list is cleared to keep the destructor
  // from killing and waiting on that pid again.
  children_.clear();
  EXPECT_FALSE(ce::IsWindow(child));
  EXPECT_EQ(ce::FindWindowW(L"ChildWindowClass", nullptr), nullptr);
  EXPECT_FALSE(ce::PostMessageW(child, ce::WM_USER, 0, 0));
  // A send to a window that is gone returns 0.
  EXPECT_EQ(ce::SendMessageW(child, ce::WM_USER, 0, 0), 0);
}

// What another process's window shows, and the cursor it hid, as every process and the host see it.
TEST_F(WindowTest, VisibilityPlaceAndCursorSeenFromAnotherProcess) {
  std::string log = panel_.root() + "/child.log";
  StartChild("ShownWindowClass", log);
  ce::HWND child = ce::FindWindowW(L"ShownWindowClass", nullptr);
  ASSERT_NE(child, nullptr);
  // The window list is re-read on each call, so later checks see the style as it is at that
  // moment.
  auto listed = [&] {
    for (const auto& w : ce::ListPanelWindows())
      if (w.hwnd == child) return std::optional<ce::PanelWindow>(w);
    return std::optional<ce::PanelWindow>();
  };
  ce::RECT rect{};
  EXPECT_TRUE(ce::GetWindowRect(child, &rect));
  EXPECT_EQ(std::vector<ce::LONG>({rect.left, rect.top, rect.right, rect.bottom}), std::vector<ce::LONG>({0, 0, 100, 100}));
  EXPECT_FALSE(ce::IsWindowVisible(child));
  ASSERT_TRUE(listed());
  EXPECT_EQ(listed()->className, L"ShownWindowClass");
  EXPECT_EQ(listed()->style & ce::WS_VISIBLE, 0u);
  EXPECT_EQ(ce::CursorDisplayCount(), 0);

  const ce::UINT show = ce::RegisterWindowMessageW(L"WindowTestShow");
  // The child answers -1 when shown. From then on, visibility, the listed style and the cursor
  // count all reflect the change made in the other process.
  EXPECT_EQ(ce::SendMessageW(child, show, 1, 0), -1);
  EXPECT_TRUE(ce::IsWindowVisible(child));
  EXPECT_NE(listed()->style & ce::WS_VISIBLE, 0u);
  EXPECT_EQ(ce::CursorDisplayCount(), -1);
  // ShowCursor changes the same panel-wide count the child lowered, raising -1 to 0. The next call
  // takes it back to -1.
  EXPECT_EQ(ce::ShowCursor(ce::TRUE), 0) << "one count for the whole panel";
  EXPECT_EQ(ce::ShowCursor(ce::FALSE), -1);
  EXPECT_EQ(ce::SendMessageW(child, show, 0, 0), 0);
  EXPECT_FALSE(ce::IsWindowVisible(child));
  EXPECT_EQ(ce::CursorDisplayCount(), 0);
  ce::PostMessageW(child, ce::WM_CLOSE, 0, 0);
}

TEST_F(WindowTest, BroadcastReachesTopLevelWindowsOfEveryProcess) {
  std::string log1 = panel_.root() + "/one.log", log2 = panel_.root() + "/two.log";
  StartChild("BroadcastOne", log1);
  StartChild("BroadcastTwo", log2);
  ce::HWND top = Create(L"top");
  ce::HWND child = Create(L"child", top, 5);
  // With HWND_MESSAGE as parent, Create adds no WS_CHILD, so this is a message-only window.
  // FindWindowW does not find it, and the broadcast below does not reach it.
  ce::HWND messageOnly = Create(L"hidden", ce::HWND_MESSAGE);
  ASSERT_TRUE(top && child && messageOnly);
  EXPECT_EQ(ce::FindWindowW(L"TestWindow", L"hidden"), nullptr);
  EXPECT_EQ(ce::FindWindowW(L"TestWindow", L"top"), top);

  ASSERT_TRUE(ce::PostMessageW(ce::HWND_BROADCAST, ce::WM_USER + 4, 123, 0));
  // The broadcast logs "post 4 123" once in each child process. Exactly one line per log shows
  // that each child's window got it a single time.
  EXPECT_TRUE(WaitFor([&] { return Lines(log1, "post 4 123").size() == 1 && Lines(log2, "post 4 123").size() == 1; }));
  seen_.events.clear();
  ce::MSG msg;
  while (ce::PeekMessageW(&msg, nullptr, 0, 0, ce::PM_REMOVE)) ce::DispatchMessageW(&msg);
  // Only the top-level window of this process got it.
  EXPECT_EQ(seen_.events, (std::vector<std::string>{"404:0:123"}));
  // The message-only window is reached by its handle.
  EXPECT_TRUE(ce::PostMessageW(messageOnly, ce::WM_USER + 4, 1, 0));
  // Posting to the message-only window by its handle works, and the message can be peeked for that
  // window.
  EXPECT_TRUE(ce::PeekMessageW(&msg, messageOnly, 0, 0, ce::PM_REMOVE));
}

}  // namespace
