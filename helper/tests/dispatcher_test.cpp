// The helper's registered messages: answers, log lines, the end of the loop, and what still reaches
// a module after the quit message.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "HelperMessages.h"
#include "IPCDispatcher.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "helper_fixture.h"

namespace {

class Module : public IPCMessageHandler {
 public:
  explicit Module(ce::LRESULT answer) : answer_(answer) {}
  ce::LRESULT HandleMessage(ce::HWND, ce::UINT, ce::WPARAM wParam, ce::LPARAM) override {
    lastWParam = wParam;
    ++calls;
    return answer_;
  }
  std::atomic<int> calls{0};
  std::atomic<ce::WPARAM> lastWParam{0};

 private:
  ce::LRESULT answer_;
};

// The dispatcher's loop on a thread of its own, as the helper's main thread runs it.
class Running {
 public:
  explicit Running(IPCDispatcher& dispatcher) {
    thread_ = std::thread([this, &dispatcher] {
      try {
        dispatcher.Run();
      } catch (const OrvaUtils::Exception& e) {
        error = e.GetMessage();
      }
      ended = true;
    });
    while (!ended && (window = ce::FindWindowW(GetHelperWindowClass(), nullptr)) == nullptr) ce::Sleep(1);
    // The window is made before its loop starts: a message answered means the loop runs.
    if (window && !ended) ce::SendMessageW(window, ce::WM_NULL, 0, 0);
  }
  ~Running() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  ce::HWND window = nullptr;
  std::atomic<bool> ended{false};
  std::wstring error;

 private:
  std::thread thread_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  ce::testing::TempPanel panel_;
  LogCapture log_;
  const ce::UINT helperMessage_ = ce::RegisterWindowMessageW(GetHelperMessageName());
  const ce::UINT saverMessage_ = ce::RegisterWindowMessageW(GetScreenSaverMessageName());
};

TEST_F(DispatcherTest, QuitMessageAnswersZeroAndEndsTheLoopOtherCodesAnswerOne) {
  IPCDispatcher dispatcher;
  Running running(dispatcher);
  ASSERT_NE(running.window, nullptr) << running.error;
  EXPECT_EQ(ce::SendMessageW(running.window, helperMessage_, 0, 0), 1);
  EXPECT_EQ(ce::SendMessageW(running.window, helperMessage_, 2, 99), 1);
  EXPECT_FALSE(running.ended) << "the loop goes on";
  EXPECT_TRUE(log_.Has(L"IPCDispatcher;message received 2"));
  EXPECT_TRUE(log_.Has(L"IPCDispatcher;message handled 2 result: 1"));

  EXPECT_EQ(ce::SendMessageW(running.window, helperMessage_, kHelperQuitCode, 0), 0);
  running.Join();
  EXPECT_TRUE(running.error.empty()) << running.error;
  EXPECT_TRUE(log_.Has(L"IPCDispatcher;message received 1"));
  EXPECT_TRUE(log_.Has(L"IPCDispatcher;message handled 1 result: 0"));
  EXPECT_EQ(ce::FindWindowW(GetHelperWindowClass(), nullptr), nullptr);
}

TEST_F(DispatcherTest, ModuleMessagesReachTheirHandlerAndOneWithoutHandlerGetsTheDefault) {
  IPCDispatcher dispatcher;
  Module replaced(5), saver(0);
  dispatcher.RegisterHandler(GetScreenSaverMessageName(), &replaced);
  dispatcher.RegisterHandler(GetScreenSaverMessageName(), &saver);
  Running running(dispatcher);
  EXPECT_EQ(ce::SendMessageW(running.window, saverMessage_, 4, 128), 0);
  EXPECT_EQ(saver.lastWParam, 4u);
  EXPECT_EQ(replaced.calls, 0) << "a second registration replaces the first";
  const ce::UINT buzzer = ce::RegisterWindowMessageW(GetBuzzerMessageName());
  EXPECT_EQ(ce::SendMessageW(running.window, buzzer, 1, 0), 0) << "no handler: the default window procedure";
  ASSERT_TRUE(PostHelperQuitMessage());
  running.Join();
}

// A module message queued behind the quit message is still handled before the window closes.
TEST_F(DispatcherTest, AMessageQueuedBehindTheQuitStillReachesItsModule) {
  IPCDispatcher dispatcher;
  Module saver(0);
  dispatcher.RegisterHandler(GetScreenSaverMessageName(), &saver);
  Running running(dispatcher);
  // Held up inside a handler, the loop takes the two posted messages only after both are queued.
  const ce::UINT hold = ce::RegisterWindowMessageW(L"HoldMsg");
  struct Hold : IPCMessageHandler {
    ce::HANDLE release;
    ce::LRESULT HandleMessage(ce::HWND, ce::UINT, ce::WPARAM, ce::LPARAM) override {
      ce::WaitForSingleObject(release, ce::INFINITE);
      return 0;
    }
  } holder;
  holder.release = ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr);
  dispatcher.RegisterHandler(L"HoldMsg", &holder);
  ce::PostMessageW(running.window, hold, 0, 0);
  ce::PostMessageW(running.window, helperMessage_, kHelperQuitCode, 0);
  ce::PostMessageW(running.window, saverMessage_, 3, 1000);
  ce::SetEvent(holder.release);
  running.Join();
  EXPECT_EQ(saver.calls, 1);
  EXPECT_EQ(saver.lastWParam, 3u);
  ce::CloseHandle(holder.release);
}

TEST_F(DispatcherTest, WindowFailuresBecomeDispatcherExceptions) {
  IPCDispatcher dispatcher;
  Running running(dispatcher);
  try {
    dispatcher.Run();  // its loop already runs on the other thread
    ADD_FAILURE() << "a second loop ran";
  } catch (const IPCDispatcherException& e) {
    EXPECT_EQ(e.GetMessage(), L"Message loop already running");
  }
  ce::SendMessageW(running.window, helperMessage_, kHelperQuitCode, 0);
}

}  // namespace
