#include "applications/HmiRuntimeStopper.h"

#include "ProgramControl.h"
#include "Support.h"
#include "ce/sync.h"
#include "applications/HmiInstallationLocator.h"

namespace repository {

using namespace applications;

namespace {

// Waits after the stop program and after a termination: 12 polls, 5 s apart.
constexpr int kRuntimeRounds = 12;
constexpr ce::DWORD kRuntimeIntervalMs = 5000;
// A runtime started a moment before (by the restore's step before) makes its window within this.
constexpr int kWindowRounds = 20;
constexpr ce::DWORD kWindowIntervalMs = 250;
// An auxiliary program: polled every 500 ms for at most 12 s.
constexpr ce::DWORD kAuxiliaryIntervalMs = 500;
constexpr int kAuxiliaryRounds = 12000 / kAuxiliaryIntervalMs;

// The runtime's own stop program, from the folder the runtime is installed in; whether it ended the
// runtime. The stop program is replaced by the restore as well: it is given the time of an auxiliary
// program to end, so that its file is not found in use.
bool StopThroughStopProgram(const ICastrelHMIBrandInfo& brand, RunningProgram& runtime) {
  HmiInstallationLocator locator(&brand);
  const std::wstring folder = locator.GetPath();
  if (folder.empty()) return false;
  const std::wstring program = Combine(folder, kHmiStopProgram);
  if (!Fs().FileExists(program)) return false;
  // The stop program asks the runtime's window to close: a runtime without one yet would miss the
  // request and be waited for through every poll. One that makes none is ended through its process.
  if (!runtime.WaitForWindow(kWindowRounds, kWindowIntervalMs)) {
    Log(kLogInfo, brand.GetRuntimeExeName() + L" has no window for " + program);
    return false;
  }
  Log(kLogInfo, L"Stopping " + brand.GetRuntimeExeName() + L" with " + program);
  const ce::UniqueHandle stopProgram = LaunchProgram(program);
  const bool ended = runtime.WaitEnded(kRuntimeRounds, kRuntimeIntervalMs);
  if (stopProgram) ce::WaitForSingleObject(stopProgram.get(), kAuxiliaryRounds * kAuxiliaryIntervalMs);
  return ended;
}

}  // namespace

const std::vector<std::wstring>& HmiAuxiliaryPrograms() {
  static const std::vector<std::wstring> names = {L"Ferrydock.exe", L"Quillroute.exe", L"Tamberlo.exe",
                                                  L"Skiffpost.exe"};
  return names;
}

bool StopHmiRuntime(const ICastrelHMIBrandInfo& brand) {
  const std::wstring name = brand.GetRuntimeExeName();
  const bool running = IsProgramRunning(name);
  if (running) {
    RunningProgram runtime(name);
    if (!StopThroughStopProgram(brand, runtime)) {
      runtime.Terminate();
      if (!runtime.WaitEnded(kRuntimeRounds, kRuntimeIntervalMs)) Log(kLogError, name + L" still runs");
    }
  }
  for (const std::wstring& program : HmiAuxiliaryPrograms()) {
    RunningProgram auxiliary(program);
    if (!auxiliary.Found()) continue;
    auxiliary.Terminate();
    if (!auxiliary.WaitEnded(kAuxiliaryRounds, kAuxiliaryIntervalMs)) Log(kLogError, program + L" still runs");
  }
  return running;
}

bool HmiRuntimeStopper::Stop() {
  wasRunning_ = StopHmiRuntime(brand_);
  return wasRunning_;
}

void HmiRuntimeStopper::Restart() {
  if (wasRunning_) StartProgram(Combine(brand_.GetInstallDirectory(), brand_.GetRuntimeExeName()));
}

}  // namespace repository
