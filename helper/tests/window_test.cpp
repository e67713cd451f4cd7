// The hidden window: class names, handlers, the loop's start and end from its own thread and from
// others.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "ce/ce.h"
#include "ce_testing.h"
#include "wendix/MessageOnlyWindow.h"

namespace {

class Answer : public wendix::MESSAGEHANDLER {
 public:
  explicit Answer(ce::LRESULT answer) : answer_(answer) {}
  ce::LRESULT Invoke(ce::HWND, ce::UINT, ce::WPARAM, ce::LPARAM) override {
    ++calls;
    return answer_;
  }
  std::atomic<int> calls{0};

 private:
  ce::LRESULT answer_;
};

// Quits the window from inside its own loop.
class QuitFromHandler : public wendix::MESSAGEHANDLER {
 public:
  explicit QuitFromHandler(wendix::MessageOnlyWindow& window) : window_(window) {}
  ce::LRESULT Invoke(ce::HWND, ce::UINT, ce::WPARAM, ce::LPARAM) override {
    window_.Quit();  // on the loop thread: must not wait for the loop it runs in
    returned = true;
    return 7;
  }
  std::atomic<bool> returned{false};

 private:
  wendix::MessageOnlyWindow& window_;
};

// Runs the window's loop on a thread of its own until it ends; the window is created there (a
// window's messages go to the thread that made it), with className unless it is empty. Constructed
// once the loop runs.
class LoopThread {
 public:
  explicit LoopThread(wendix::MessageOnlyWindow& window, const std::wstring& className = L"") : window_(window) {
    thread_ = std::thread([this, className] {
      try {
        if (!className.empty()) window_.Create(className);
        window_.RunMessageLoop();
      } catch (const std::exception& e) {
        error = e.what();
      }
      ended = true;
    });
    while (window_.GetHandle() == nullptr && !ended) ce::Sleep(1);
    // The handle exists before the loop runs: a sent message is answered only by the running loop.
    if (!ended) ce::SendMessageW(window_.GetHandle(), ce::WM_NULL, 0, 0);
  }
  ~LoopThread() {
    if (thread_.joinable()) thread_.join();
  }
  void Join() { thread_.join(); }
  std::atomic<bool> ended{false};
  std::string error;

 private:
  wendix::MessageOnlyWindow& window_;
  std::thread thread_;
};

TEST(MessageOnlyWindow, GeneratedClassNamesCountUpAndASecondCreateKeepsTheFirst) {
  ce::testing::TempPanel panel;
  wendix::MessageOnlyWindow first, second;
  {
    LoopThread loop(first);
    const std::wstring name = first.GetClassName();
    ASSERT_EQ(name.rfind(L"wMOW", 0), 0u) << "no Create: a generated name";
    const int number = std::stoi(name.substr(4));
    EXPECT_GE(number, 1);
    first.Create(L"Other");
    EXPECT_EQ(first.GetClassName(), name) << "created once";
    EXPECT_EQ(ce::FindWindowW(name.c_str(), nullptr), first.GetHandle());
    first.Quit();
    loop.Join();
    LoopThread next(second);
    EXPECT_EQ(second.GetClassName(), L"wMOW" + std::to_wstring(number + 1));
    second.Quit();
  }
}

TEST(MessageOnlyWindow, HandlersAnswerTheLastAddedWinsAndOthersGetTheDefault) {
  ce::testing::TempPanel panel;
  wendix::MessageOnlyWindow window;
  const ce::UINT handled = ce::RegisterWindowMessageW(L"HandledMsg");
  const ce::UINT unhandled = ce::RegisterWindowMessageW(L"UnhandledMsg");
  Answer first(11), second(22);
  window.AddHandler(handled, &first);
  window.AddHandler(handled, &second);
  LoopThread loop(window, L"HandlerTest");
  EXPECT_EQ(ce::SendMessageW(window.GetHandle(), handled, 0, 0), 22);
  EXPECT_EQ(first.calls, 0);
  EXPECT_EQ(ce::SendMessageW(window.GetHandle(), unhandled, 5, 6), 0) << "the default window procedure";
  window.Quit();  // from this thread: returns once the loop has ended
  EXPECT_FALSE(ce::IsWindow(window.GetHandle())) << "closed by the default procedure before Quit returned";
}

TEST(MessageOnlyWindow, QuitFromAHandlerEndsTheLoopAfterItsClose) {
  ce::testing::TempPanel panel;
  wendix::MessageOnlyWindow window;
  const ce::UINT hold = ce::RegisterWindowMessageW(L"HoldMsg");
  const ce::UINT quit = ce::RegisterWindowMessageW(L"QuitMsg");
  const ce::UINT later = ce::RegisterWindowMessageW(L"LaterMsg");
  // Holds the loop until the other two messages are queued behind it.
  struct Hold : wendix::MESSAGEHANDLER {
    ce::HANDLE release = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
    ~Hold() override { ce::CloseHandle(release); }
    ce::LRESULT Invoke(ce::HWND, ce::UINT, ce::WPARAM, ce::LPARAM) override {
      ce::WaitForSingleObject(release, ce::INFINITE);
      return 0;
    }
  } holder;
  QuitFromHandler quitter(window);
  Answer after(1);
  window.AddHandler(hold, &holder);
  window.AddHandler(quit, &quitter);
  window.AddHandler(later, &after);
  LoopThread loop(window, L"QuitTest");
  ce::PostMessageW(window.GetHandle(), hold, 0, 0);
  ce::PostMessageW(window.GetHandle(), quit, 0, 0);
  ce::PostMessageW(window.GetHandle(), later, 0, 0);
  ce::SetEvent(holder.release);
  loop.Join();
  EXPECT_TRUE(quitter.returned);
  EXPECT_EQ(after.calls, 1) << "queued before the close";
  EXPECT_TRUE(loop.error.empty()) << loop.error;
}

TEST(MessageOnlyWindow, ASecondLoopIsRefusedAndTheFirstGoesOn) {
  ce::testing::TempPanel panel;
  wendix::MessageOnlyWindow window;
  const ce::UINT message = ce::RegisterWindowMessageW(L"PingMsg");
  Answer ping(3);
  window.AddHandler(message, &ping);
  LoopThread loop(window, L"SecondLoop");
  try {
    window.RunMessageLoop();
    ADD_FAILURE() << "a second loop ran";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Message loop already running");
  }
  EXPECT_EQ(ce::SendMessageW(window.GetHandle(), message, 0, 0), 3) << "the first loop still answers";
  window.Quit();
  EXPECT_FALSE(ce::IsWindow(window.GetHandle()));
  loop.Join();
  EXPECT_TRUE(loop.error.empty()) << loop.error;
}

TEST(MessageOnlyWindow, DestroyedWhileItsLoopRunsOnAnotherThread) {
  ce::testing::TempPanel panel;
  auto window = std::make_unique<wendix::MessageOnlyWindow>();
  LoopThread loop(*window, L"Destroyed");
  window.reset();  // quits the loop and waits for it
  EXPECT_EQ(ce::FindWindowW(L"Destroyed", nullptr), nullptr);
  wendix::MessageOnlyWindow again;
  EXPECT_NO_THROW(again.Create(L"Destroyed")) << "the class was unregistered";
}

TEST(MessageOnlyWindow, ACreateThatFailsLeavesNothingRegistered) {
  ce::testing::TempPanel panel;
  wendix::MessageOnlyWindow taken;
  taken.Create(L"Taken");
  wendix::MessageOnlyWindow window;
  try {
    window.Create(L"Taken");
    ADD_FAILURE() << "a class name of this process registered twice";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to register message only window class");
  }
  EXPECT_EQ(window.GetClassName(), L"");
  EXPECT_NO_THROW(window.Create(L"Free")) << "not created: a later Create works";
  EXPECT_NE(window.GetHandle(), nullptr);
}

}  // namespace
