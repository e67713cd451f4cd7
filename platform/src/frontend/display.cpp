// The panel's screen as a terminal: its keeper, started by the boot and ended with the panel's
// processes; the front end of a program that draws on it; the terminals that watch it.
#include <cstdio>
#include <mutex>
#include <thread>

#include "dialog/dialog_core.h"
#include "host/clock.h"
#include "host/display.h"
#include "host/fs.h"
#include "host/process.h"
#include "internal.h"
#include "panel/boot.h"
#include "panel/panel.h"
#include "panel/screen.h"
#include "process/process_table.h"

namespace ce {
namespace detail {
namespace {

// A process id paired with its start value; Alive passes both to HostProcessAlive.
struct PidStart {
  int pid = 0;
  std::uint64_t start = 0;
};

// Parses "pid start" text, so "1234 998877" gives {1234, 998877}. Returns nullopt when the file is
// unreadable, either number is missing, or the pid is not positive.
std::optional<PidStart> ReadPidStart(const std::string& path) {
  auto text = host::ReadFile(path);
  PidStart out;
  unsigned long long start = 0;
  if (!text || std::sscanf(text->c_str(), "%d %llu", &out.pid, &start) != 2 || out.pid <= 0) return std::nullopt;
  out.start = start;
  return out;
}

// An absent record counts as not alive.
bool Alive(const std::optional<PidStart>& p) { return p && HostProcessAlive(p->pid, p->start); }

// Shows nothing until the program first waits in a dialog or a box; then draws on the panel's
// screen when no other program does (else it stays headless: one screen, one program on it).
class DisplayFrontEnd : public FrontEnd {
 public:
  DisplayFrontEnd(std::string dir, unsigned owner)
      : dir_(std::move(dir)), owner_(owner), headless_(MakeHeadlessFrontEnd()) {}

  const char* Name() const override { return Current().Name(); }
  // The screen is tried only on the first wait in a dialog or box. tried_ makes a failure final,
  // so later calls stay headless.
  void Idle(ModalSession& session) override {
    if (!tried_) {
      tried_ = true;
      Take();
    }
    Current().Idle(session);
  }
  DWORD WaitLimit() override { return Current().WaitLimit(); }
  int InputFd() override { return Current().InputFd(); }
  void Input() override { Current().Input(); }
  void Changed(HWND hwnd) override { Current().Changed(hwnd); }
  void Touch(int x, int y) override { Current().Touch(x, y); }

 private:
  void Take() {
    // Only Taken goes on. Every other result explains itself on stderr and leaves this front end
    // headless.
    switch (host::TakeDisplay(dir_, owner_)) {
      case host::TakeResult::Taken:
        break;
      case host::TakeResult::InUse:
        Say("the panel's screen shows another program: nothing of this one is shown there");
        return;
      case host::TakeResult::Foreign:
        Say("the panel's screen is kept by another user than the panel's: nothing of this program is shown there");
        return;
      case host::TakeResult::NoScreen:
        Say("the panel has no screen now (its keeper is gone): nothing of this program is shown");
        return;
    }
    // If no terminal front end can be made, output stays headless even though the display was
    // taken.
    auto terminal = MakeTerminalFrontEnd();
    if (!terminal) return;
    // terminal_ is set under the same mutex that Current reads it under, so a concurrent forwarded
    // call sees either the headless or the terminal front end.
    std::lock_guard lock(mutex_);
    terminal_ = std::move(terminal);
  }
  static void Say(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
  }
  // The reference stays valid after the lock drops, because headless_ is set once and terminal_ is
  // only ever assigned once.
  FrontEnd& Current() const {
    std::lock_guard lock(mutex_);
    return terminal_ ? *terminal_ : *headless_;
  }

  std::string dir_;
  unsigned owner_;
  bool tried_ = false;
  mutable std::mutex mutex_;
  std::shared_ptr<FrontEnd> headless_;
  std::shared_ptr<FrontEnd> terminal_;
};

}  // namespace

// Returns null when this process has no self record, no panel can be had, the panel root has no
// owner, or the display folder has no sock.
std::shared_ptr<FrontEnd> MakeDisplayFrontEnd() {
  if (!SelfRecord()) return nullptr;  // only a program of the panel draws on its screen
  try {
    const Panel& panel = Panel::Current();
    const std::string dir = PathsOf(panel).Display();
    const std::optional<unsigned> owner = host::OwnerOf(panel.Root());
    if (!owner || !host::Exists(dir + "/sock")) return nullptr;
    return std::make_shared<DisplayFrontEnd>(dir, *owner);
  } catch (const PanelError&) {
    return nullptr;
  }
}

// Spawns stub_runtime with --display in a new session, logging to display.log. If the program is
// not executable, nothing starts.
void StartDisplayKeeper(const Panel& panel) {
  const auto paths = PathsOf(panel);
  host::SpawnRequest request;
  request.program = HostProgramDir() + "/stub_runtime";
  if (!host::IsExecutable(request.program)) return;  // no screen: programs run headless
  request.args = {"--display"};
  // Inherited PANEL_ variables are dropped, so the keeper sees only this panel's root.
  for (auto& entry : host::Environment())
    if (entry.rfind("PANEL_", 0) != 0) request.env.push_back(std::move(entry));
  request.env.push_back("PANEL_ROOT=" + panel.Root());
  request.newSession = true;
  host::MakeDirs(paths.ProgramLogs());
  request.output = paths.ProgramLogs() + "/display.log";
  int pid = host::Spawn(request);
  if (pid < 0) return;
  // A detached thread waits on the child, so its exit is collected without holding up the boot.
  // The loop after it polls for up to about 5 s (500 × 10 ms) for the pid file.
  std::thread([pid] { host::WaitExit(pid); }).detach();
  // The programs the boot starts find it ready.
  for (int i = 0; i < 500 && !host::Exists(paths.Display() + "/pid"); ++i) host::SleepMs(10);
}

// Asks the keeper to terminate and waits about 2 s (200 × 10 ms). If it is still alive, it is
// killed and waited on again for about 2 s.
void EndDisplayKeeper(const Panel& panel) {
  const std::string dir = PathsOf(panel).Display();
  auto keeper = ReadPidStart(dir + "/pid");
  if (Alive(keeper)) {
    host::TerminateProcess(keeper->pid, 0);
    for (int i = 0; i < 200 && Alive(keeper); ++i) host::SleepMs(10);
    if (Alive(keeper)) host::KillProcess(keeper->pid);
    for (int i = 0; i < 200 && Alive(keeper); ++i) host::SleepMs(10);
  }
  // A keeper that ended by force left its names: nothing may take them for a screen.
  if (!Alive(ReadPidStart(dir + "/pid"))) host::ClearDisplay(dir);
}

// Writes this process's "pid start" line in the form ReadPidStart parses, with 0 when the start is
// unknown.
void MarkBooting(const Panel& panel) {
  const auto start = HostProcessStart(host::Pid());
  host::WriteFileAtomic(PathsOf(panel).Booting(),
                        std::to_string(host::Pid()) + " " + std::to_string(start.value_or(0)) + "\n", false);
}

void UnmarkBooting(const Panel& panel) { host::Remove(PathsOf(panel).Booting()); }

}  // namespace detail

using namespace detail;

int RunPanelDisplay() { return host::RunDisplayKeeper(PathsOf(Panel::Current()).Display()); }

// Maps each host watch end onto the public one, with NoDisplay becoming NoScreen.
ScreenWatchEnd WatchPanelScreen(char detachKey, bool endWhenProgramLeaves) {
  const Panel& panel = Panel::Current();
  const std::optional<unsigned> owner = host::OwnerOf(panel.Root());
  if (!owner) return ScreenWatchEnd::NoScreen;
  switch (host::WatchDisplay(PathsOf(panel).Display(), {detachKey, *owner, endWhenProgramLeaves})) {
    case host::WatchEnd::Detached: return ScreenWatchEnd::Detached;
    case host::WatchEnd::Gone: return ScreenWatchEnd::Gone;
    case host::WatchEnd::Interrupted: return ScreenWatchEnd::Interrupted;
    case host::WatchEnd::NoDisplay: return ScreenWatchEnd::NoScreen;
    case host::WatchEnd::NoTerminal: return ScreenWatchEnd::NoTerminal;
    case host::WatchEnd::Foreign: return ScreenWatchEnd::Foreign;
    case host::WatchEnd::ProgramLeft: return ScreenWatchEnd::ProgramLeft;
  }
  // A value outside the listed cases falls back to Gone.
  return ScreenWatchEnd::Gone;
}

// A missing booting file or a dead booter both count as not booting.
bool PanelBooting() { return Alive(ReadPidStart(PathsOf(Panel::Current()).Booting())); }

// Polls every 50 ms. It returns true once booting ends, or false when ms pass first; with no boot
// running, it returns true at once, even for ms = 0.
bool WaitForPanelBoot(unsigned ms) {
  const std::uint64_t deadline = host::MonotonicMs() + ms;
  while (PanelBooting()) {
    if (host::MonotonicMs() >= deadline) return false;
    host::SleepMs(50);
  }
  return true;
}

}  // namespace ce
