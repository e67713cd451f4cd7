/*
 * Stops the CoDeSys runtime, and the launcher where the layout has one, and reports whether either
 * was running.
 */
#include "applications/CodesysRuntimeStopper.h"

#include "ProgramControl.h"
#include "Support.h"

namespace repository {

using namespace applications;

namespace {

constexpr int kRounds = 60;
constexpr ce::DWORD kIntervalMs = 1000;

bool StopProgram(const std::wstring& name) {
  RunningProgram program(name);
  if (!program.Found()) return false;
  program.Terminate();
  // A program still running after 60 polls 1 s apart is only logged and still counts as having
  // run.
  if (!program.WaitEnded(kRounds, kIntervalMs)) Log(kLogError, name + L" still runs");
  return true;
}

}  // namespace

bool CodesysRuntimeStopper::Stop() {
  bool ran = StopProgram(installation_->GetMainExeName());
  std::wstring launcher;
  try {
    launcher = installation_->GetLauncherExeName();
  } catch (const CoDeSysException&) {
    // The X86 layout has no launcher.
  }
  // StopProgram stands left of the "or", so the launcher is stopped even when the runtime already
  // ran.
  if (!launcher.empty()) ran = StopProgram(launcher) || ran;
  return ran;
}

}  // namespace repository
