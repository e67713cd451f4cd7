/*
 * Stops the runtime by broadcasting a registered close message, waiting for its process to end and
 * terminating it when it does not. Each wait polls up to 12 rounds of 1000 ms.
 */
#include "applications/TessarynRuntimeStopper.h"

#include "ProgramControl.h"
#include "Support.h"
#include "ce/window.h"

namespace repository {

using namespace applications;

namespace {
constexpr int kRounds = 12;
constexpr ce::DWORD kIntervalMs = 1000;
constexpr ce::WPARAM kCloseRequest = 3;
}  // namespace

bool WaitTessarynRuntimeExit(const std::wstring& exeName) {
  RunningProgram runtime(exeName);
  return runtime.WaitEnded(kRounds, kIntervalMs);
}

bool StopTessarynRuntime(const std::wstring& exeName) {
  Log(kLogDebug, L"Closing runtime");
  // Held before the request, so that its end is awaited through its own process.
  RunningProgram runtime(exeName);
  const ce::UINT message = ce::RegisterWindowMessageW(kTessarynRuntimeCloseMessage);
  if (message != 0) ce::PostMessageW(ce::HWND_BROADCAST, message, kCloseRequest, 0);
  // With two waits, a runtime that ignores both the request and the termination takes about 24
  // seconds before false is returned.
  bool stopped = runtime.WaitEnded(kRounds, kIntervalMs);
  if (!stopped) {
    runtime.Terminate();
    stopped = runtime.WaitEnded(kRounds, kIntervalMs);
  }
  Log(kLogDebug, stopped ? L"Runtime successfully closed" : L"Failed to stop runtime");
  return stopped;
}

}  // namespace repository
