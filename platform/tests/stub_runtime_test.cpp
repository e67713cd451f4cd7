// The stub runtime as the panel's outside programs: closed by its registered message, by the start
// of a halt image, or not at all.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/processes.h"

namespace {

using namespace std::chrono_literals;

// Registers six programs that all run the same stub executable with different flags. Each test
// launches some of them and checks how they end. Teardown ends every panel process, so stubs left
// running by a failed test do not carry into the next.
class StubRuntimeTest : public ::testing::Test {
 protected:
  // TessarynRuntime closes on the registered message only with wParam 3. Stubborn listens on the
  // same message but ignores close requests. CastrelHMICE ends when Halt.exe starts, and the two
  // Close programs ask a window class to close.
  static ce::PanelConfig Config() {
    auto config = ce::PanelConfig::Default();
    std::string stub = ce::testing::ProgramPath("stub_runtime");
    config.programs.push_back({L"TessarynRuntime.exe", stub,
                               {"--class", "TessarynRuntimeWnd", "--close-message", "TessarynRuntimeIPCMessage",
                                "--close-wparam", "3"}});
    config.programs.push_back({L"Stubborn.exe", stub,
                               {"--class", "StubbornWnd", "--close-message", "TessarynRuntimeIPCMessage",
                                "--ignore-close"}});
    config.programs.push_back({L"CastrelHMICE.exe", stub, {"--class", "HmiWnd", "--halt-image", "Halt.exe"}});
    config.programs.push_back({L"Halt.exe", stub, {"--class", "HaltWnd"}});
    config.programs.push_back({L"CloseHmi.exe", stub, {"--close-class", "HmiWnd"}});
    config.programs.push_back({L"CloseStubborn.exe", stub, {"--close-class", "StubbornWnd"}});
    return config;
  }
  StubRuntimeTest() : panel_(Config()) {
    for (const wchar_t* image : {L"TessarynRuntime.exe", L"Stubborn.exe", L"CastrelHMICE.exe", L"Halt.exe",
                                 L"CloseHmi.exe", L"CloseStubborn.exe"})
      ce::testing::WriteHostFile(panel_.HostPath(std::wstring(L"\\MMCMemory\\") + image), "image");
  }
  ~StubRuntimeTest() override { ce::EndAllPanelProcesses(); }

  // Only the process handle is kept, and the caller must close it. The loop polls for up to 1000 ×
  // 10 ms for the window class to appear, so that messages posted afterwards find a window.
  ce::HANDLE Start(const std::wstring& image, const wchar_t* windowClass) {
    std::wstring path = L"\\MMCMemory\\" + image;
    ce::PROCESS_INFORMATION pi{};
    EXPECT_TRUE(ce::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
    ce::CloseHandle(pi.hThread);
    for (int i = 0; i < 1000 && !ce::FindWindowW(windowClass, nullptr); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_NE(ce::FindWindowW(windowClass, nullptr), nullptr) << "no window " << windowClass;
    return pi.hProcess;
  }

  ce::testing::TempPanel panel_;
};

// Both windows receive the broadcast. wParam 2 leaves the runtime running for 300 ms, and wParam 3
// ends it with exit code 0. code starts at 1, so an unread exit code cannot pass as 0.
TEST_F(StubRuntimeTest, BroadcastCloseMessageEndsTheRuntimeThatAnswersIt) {
  ce::HANDLE runtime = Start(L"TessarynRuntime.exe", L"TessarynRuntimeWnd");
  ce::HANDLE stubborn = Start(L"Stubborn.exe", L"StubbornWnd");
  ce::UINT close = ce::RegisterWindowMessageW(L"TessarynRuntimeIPCMessage");
  // Another wParam is not a close request.
  ASSERT_TRUE(ce::PostMessageW(ce::HWND_BROADCAST, close, 2, 0));
  EXPECT_EQ(ce::WaitForSingleObject(runtime, 300), ce::WAIT_TIMEOUT);
  ASSERT_TRUE(ce::PostMessageW(ce::HWND_BROADCAST, close, 3, 0));
  EXPECT_EQ(ce::WaitForSingleObject(runtime, 10000), ce::WAIT_OBJECT_0);
  ce::DWORD code = 1;
  ce::GetExitCodeProcess(runtime, &code);
  EXPECT_EQ(code, 0u);
  // The one that ignores close requests ignores WM_CLOSE as well, and only termination ends it.
  ASSERT_TRUE(ce::PostMessageW(ce::FindWindowW(L"StubbornWnd", nullptr), ce::WM_CLOSE, 0, 0));
  EXPECT_EQ(ce::WaitForSingleObject(stubborn, 300), ce::WAIT_TIMEOUT);
  EXPECT_TRUE(ce::TerminateProcess(stubborn, 999));
  EXPECT_EQ(ce::WaitForSingleObject(stubborn, 10000), ce::WAIT_OBJECT_0);
  ce::CloseHandle(runtime);
  ce::CloseHandle(stubborn);
}

// The HMI runs for 500 ms on its own. Starting Halt.exe ends the HMI, while Halt itself keeps
// running until teardown ends it.
TEST_F(StubRuntimeTest, RuntimeEndsWhenItsHaltImageStarts) {
  ce::HANDLE hmi = Start(L"CastrelHMICE.exe", L"HmiWnd");
  EXPECT_EQ(ce::WaitForSingleObject(hmi, 500), ce::WAIT_TIMEOUT);
  ce::HANDLE halt = Start(L"Halt.exe", L"HaltWnd");
  EXPECT_EQ(ce::WaitForSingleObject(hmi, 10000), ce::WAIT_OBJECT_0);
  EXPECT_EQ(ce::WaitForSingleObject(halt, 0), ce::WAIT_TIMEOUT);
  ce::CloseHandle(hmi);
  ce::CloseHandle(halt);
}

// A stop program asks the window of a class to close and ends at once; one that ignores close
// requests stays.
TEST_F(StubRuntimeTest, StopProgramAsksAWindowToClose) {
  ce::HANDLE hmi = Start(L"CastrelHMICE.exe", L"HmiWnd");
  ce::HANDLE stubborn = Start(L"Stubborn.exe", L"StubbornWnd");
  // The closers run one after another, and each must exit within 10 s.
  for (const wchar_t* closer : {L"\\MMCMemory\\CloseHmi.exe", L"\\MMCMemory\\CloseStubborn.exe"}) {
    ce::PROCESS_INFORMATION pi{};
    ASSERT_TRUE(ce::CreateProcessW(closer, nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &pi));
    EXPECT_EQ(ce::WaitForSingleObject(pi.hProcess, 10000), ce::WAIT_OBJECT_0) << "ends at once, no window of its own";
    ce::CloseHandle(pi.hProcess);
    ce::CloseHandle(pi.hThread);
  }
  // The HMI answers its close with exit code 0, while Stubborn is still alive after 300 ms.
  EXPECT_EQ(ce::WaitForSingleObject(hmi, 10000), ce::WAIT_OBJECT_0);
  ce::DWORD code = 1;
  ce::GetExitCodeProcess(hmi, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(ce::WaitForSingleObject(stubborn, 300), ce::WAIT_TIMEOUT);
  ce::CloseHandle(hmi);
  ce::CloseHandle(stubborn);
}

}  // namespace
