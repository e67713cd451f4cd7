// Panel programs: starting them through the program map, their handles, exit codes and termination.
#include "ce/process.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "panel/panel.h"
#include "ce/sync.h"
#include "files/in_use.h"
#include "host/clock.h"
#include "host/fs.h"
#include "host/process.h"
#include "internal.h"
#include "files/path.h"
#include "process/process_internal.h"
#include "process/process_table.h"
#include "panel/processes.h"

namespace ce {
namespace detail {
namespace {

std::mutex gChildrenMutex;
std::set<int>& UnreapedChildren() {
  static auto* set = new std::set<int>;
  return *set;
}

// Looks an image up in the panel file system (every volume, attached external ones included).
std::optional<std::pair<std::string, std::wstring>> ResolveImage(const std::wstring& cePath) {
  DWORD error = 0;
  auto resolved = ResolvePanelPath(cePath, &error);
  if (!resolved || !resolved->IsFile()) return std::nullopt;
  return std::make_pair(resolved->host, resolved->ce);
}

struct Launch {
  std::string hostProgram;
  std::vector<std::string> args;  // extra host arguments from the program map
  std::wstring image;             // panel path, as found
  std::wstring commandLine;
};

// Splits "program args" into the program token (quoted or not) and the rest.
std::wstring FirstToken(const std::wstring& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
  if (i < text.size() && text[i] == L'"') {
    auto close = text.find(L'"', i + 1);
    return text.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
  }
  auto end = text.find_first_of(L" \t", i);
  return text.substr(i, end == std::wstring::npos ? std::wstring::npos : end - i);
}

// Error code, or 0 with launch filled in.
DWORD PrepareLaunch(const std::wstring& program, const std::wstring& commandLine, Launch& launch) {
  if (program.empty()) return ERROR_INVALID_PARAMETER;
  std::wstring path = program;
  if (path[0] != L'\\') path = L"\\Windows\\" + path;
  if (ImageFileName(path).find(L'.') == std::wstring::npos) path += L".exe";
  auto resolved = ResolveImage(path);
  if (!resolved) return ERROR_FILE_NOT_FOUND;
  auto config = Panel::Current().Config();
  const ProgramConfig* mapped = config->FindProgram(ImageFileName(resolved->second));
  if (!mapped) return ERROR_BAD_EXE_FORMAT;
  launch.hostProgram = mapped->host;
  if (launch.hostProgram.find('/') == std::string::npos) launch.hostProgram = HostProgramDir() + "/" + mapped->host;
  if (!host::IsExecutable(launch.hostProgram)) return ERROR_FILE_NOT_FOUND;
  launch.args = mapped->args;
  launch.image = resolved->second;
  launch.commandLine = commandLine;
  return ERROR_SUCCESS;
}

// Starts the host program; the detached kind gets its own session and no terminal.
int Spawn(const Launch& launch, bool detached) {
  auto& panel = Panel::Current();
  host::SpawnRequest request;
  request.program = launch.hostProgram;
  request.args = launch.args;
  for (auto& entry : host::Environment()) {
    if (entry.rfind("PANEL_ROOT=", 0) == 0 || entry.rfind("PANEL_IMAGE=", 0) == 0 ||
        entry.rfind("PANEL_CMDLINE=", 0) == 0 || entry.rfind("PANEL_RUNNER=", 0) == 0)
      continue;
    request.env.push_back(std::move(entry));
  }
  request.env.push_back("PANEL_ROOT=" + panel.Root());
  request.env.push_back("PANEL_IMAGE=" + ToUtf8(launch.image));
  request.env.push_back("PANEL_CMDLINE=" + ToUtf8(launch.commandLine));
  // A foreground program goes when its runner goes (see SelfRegistration).
  if (!detached) request.env.push_back("PANEL_RUNNER=" + std::to_string(host::Pid()));
  request.defaultSignals = true;
  if (detached) {
    const auto paths = PathsOf(panel);
    host::MakeDirs(paths.ProgramLogs());
    request.newSession = true;
    request.output = paths.ProgramLogs() + "/" + ToUtf8(ImageFileName(launch.image)) + ".log";
  }
  return host::Spawn(request);
}

ProcessRecord RegisterChild(int pid, const Launch& launch) {
  ProcessRecord record;
  record.pid = static_cast<DWORD>(pid);
  record.start = HostProcessStart(pid).value_or(0);  // our unreaped child: its stat stays readable
  record.parent = static_cast<DWORD>(host::Pid());
  record.image = launch.image;
  record.commandLine = launch.commandLine;
  WriteProcessRecordIfAbsent(Panel::Current().Root(), record);
  return record;
}

// Reaps a detached child so that it leaves no zombie while its starter lives; a child that ended
// without recording its exit (killed, crashed) gets the host's status.
void ReapLater(int pid, std::uint64_t start, const std::string& root) {
  {
    std::lock_guard lock(gChildrenMutex);
    UnreapedChildren().insert(pid);
  }
  std::thread([pid, start, root] {
    int code = host::WaitExit(pid);
    RecordProcessExit(root, static_cast<DWORD>(pid), start, static_cast<DWORD>(code));
    std::lock_guard lock(gChildrenMutex);
    UnreapedChildren().erase(pid);
  }).detach();
}

bool IsUnreapedChild(int pid) {
  std::lock_guard lock(gChildrenMutex);
  return UnreapedChildren().count(pid) != 0;
}

// ---- This process as a panel program -------------------------------------------------------
struct Self {
  std::string root;
  ProcessRecord record;
  std::wstring commandLine;
  std::unique_ptr<InUseHold> image;  // a running program's image is in use
};
Self* gSelf = nullptr;

void OnExit(int status) {
  RunExitCleanups();
  // Whoever sees the exit code may read what the program printed: its buffered output goes out
  // before the code is recorded, not after (the C library flushes only once exit handlers are done).
  std::fflush(nullptr);
  if (gSelf)
    RecordProcessExit(gSelf->root, gSelf->record.pid, gSelf->record.start, static_cast<DWORD>(status));
}

// A process started as a panel program enters itself in the table before main runs (its starter
// does the same; whichever comes first writes the record).
struct SelfRegistration {
  SelfRegistration() {
    // Started in the foreground by a runner (`panel run`): this program ends politely when the
    // runner dies, even of SIGKILL, rather than holding the terminal with nobody waiting for it.
    if (auto runner = host::TakeEnvironment("PANEL_RUNNER")) host::EndWithParent(std::atoi(runner->c_str()));
    const std::string root = host::EnvironmentValue("PANEL_ROOT");
    const std::string image = host::EnvironmentValue("PANEL_IMAGE");
    if (root.empty() || image.empty()) return;
    auto start = HostProcessStart(host::Pid());
    if (!start) return;
    auto* self = new Self;
    self->root = root;
    self->record.pid = static_cast<DWORD>(host::Pid());
    self->record.start = *start;
    self->record.parent = static_cast<DWORD>(host::ParentPid());
    self->record.image = FromUtf8(image);
    self->record.commandLine = FromUtf8(host::EnvironmentValue("PANEL_CMDLINE"));
    self->commandLine = self->record.commandLine;
    if (host::IsDir(host::PanelPaths(root).Run())) WriteProcessRecordIfAbsent(self->root, self->record);
    try {
      self->image = HoldInUse(self->record.image);
    } catch (...) {
      // No panel to hold it in: the program still runs.
    }
    gSelf = self;
    host::OnExit(&OnExit);
  }
};
SelfRegistration gSelfRegistration;

}  // namespace

std::optional<ProcessRecord> SelfRecord() {
  if (!gSelf) return std::nullopt;
  return gSelf->record;
}

ProcessObject::ProcessObject(DWORD pid, std::uint64_t start, std::string root, bool primaryThread)
    : Waitable(Kernel::ForCurrentPanel()), pid_(pid), start_(start), root_(std::move(root)), thread_(primaryThread),
      handle_(static_cast<int>(pid)) {
  // The pid may already belong to another process: then this one has ended.
  if (handle_.ok() && !HostProcessAlive(static_cast<int>(pid), start)) handle_ = host::ProcessHandle();
}

bool ProcessObject::Running() const { return HostProcessAlive(static_cast<int>(pid_), start_); }

DWORD ProcessObject::ExitCode() {
  std::lock_guard lock(mutex_);
  if (exitCode_) return *exitCode_;
  auto record = ReadProcessRecord(root_, pid_, start_);
  if (record && record->exitCode) return *(exitCode_ = record->exitCode);
  if (Running()) return STILL_ACTIVE;
  // Ended without recording its code: our own child is being reaped right now.
  for (int i = 0; i < 100 && IsUnreapedChild(static_cast<int>(pid_)); ++i) host::SleepMs(2);
  record = ReadProcessRecord(root_, pid_, start_);
  if (record && record->exitCode) return *(exitCode_ = record->exitCode);
  exitCode_ = 1;  // died without a trace (killed from outside the panel)
  return *exitCode_;
}

bool ProcessObject::WaitEnded(DWORD milliseconds) {
  const std::uint64_t deadline = host::MonotonicMs() + milliseconds;
  while (Running()) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      const std::uint64_t now = host::MonotonicMs();
      if (now >= deadline) return false;
      timeout = static_cast<int>(deadline - now);
    }
    if (handle_.ok()) handle_.WaitEnded(timeout);
    else host::SleepMs(timeout < 0 || timeout > 10 ? 10 : static_cast<std::uint64_t>(timeout));
  }
  return true;
}

bool ProcessObject::Terminate(int why) {
  if (handle_.ok()) return handle_.Terminate(why);
  if (!Running()) return false;
  return host::TerminateProcess(static_cast<int>(pid_), why);
}

const char* EndingText(int value) {
  switch (value) {
    case kEndedByShutdown: return "ended by shutdown";
    case kEndedByReboot: return "panel rebooted";
    default: return nullptr;
  }
}

bool ProcessObject::Kill() {
  if (handle_.ok()) return handle_.Kill();
  if (!Running()) return false;
  return host::KillProcess(static_cast<int>(pid_));
}

std::shared_ptr<ProcessObject> ProcessFromHandle(HANDLE handle) { return LookupHandleAs<ProcessObject>(handle); }

}  // namespace detail

using namespace detail;

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*, BOOL,
                    DWORD, LPVOID, LPCWSTR, STARTUPINFOW*, PROCESS_INFORMATION* info) {
  std::wstring program = applicationName ? applicationName : L"";
  std::wstring cmd = commandLine ? commandLine : L"";
  if (program.empty()) program = FirstToken(cmd);
  try {
    Launch launch;
    if (DWORD error = PrepareLaunch(program, cmd, launch)) {
      SetLastError(error);
      return FALSE;
    }
    if (auto fault = TakeFault("CreateProcessW")) {
      SetLastError(*fault);
      return FALSE;
    }
    int pid = Spawn(launch, true);
    if (pid < 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    auto record = RegisterChild(pid, launch);
    auto root = Panel::Current().Root();
    ReapLater(pid, record.start, root);
    if (info) {
      info->hProcess = AddHandle(std::make_shared<ProcessObject>(record.pid, record.start, root, false));
      info->hThread = AddHandle(std::make_shared<ProcessObject>(record.pid, record.start, root, true));
      info->dwProcessId = record.pid;
      info->dwThreadId = record.pid;  // the primary thread's host id is the pid
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  } catch (const PanelError&) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  try {
    auto root = Panel::Current().Root();
    auto record = FindLiveProcess(root, processId);
    if (!record) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return AddHandle(std::make_shared<ProcessObject>(record->pid, record->start, root, false));
  } catch (const PanelError&) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  auto object = ProcessFromHandle(process);
  if (!object || !exitCode) {
    SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = object->ExitCode();
  return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  auto object = ProcessFromHandle(process);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!object->Running()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  RecordProcessExit(object->Root(), object->Pid(), object->Start(), exitCode);
  if (object->Pid() == static_cast<DWORD>(host::Pid())) host::ExitNow(static_cast<int>(exitCode & 0xFF));
  if (!object->Kill()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

LPWSTR GetCommandLineW() {
  static std::wstring empty;
  return gSelf ? gSelf->commandLine.data() : empty.data();
}

std::vector<PanelProcessInfo> ListPanelProcesses() {
  std::vector<PanelProcessInfo> out;
  for (auto& r : LiveProcesses(Panel::Current().Root()))
    out.push_back({r.pid, r.parent, r.image, r.commandLine});
  return out;
}

namespace {

// How long a process may take to end after the polite signal before it is killed.
constexpr DWORD kEndGraceMs = 2000;

// What the last ending of the panel ended and why: its reason, then "pid start" per process. It is
// kept in dev/ because the boot that follows empties run/, and a foreground runner reads it once its
// program has gone.
std::optional<std::string> EndingNoted(DWORD pid, std::uint64_t start) {
  auto note = DeviceState(Panel::Current()).Read(host::PanelPaths::kEndingNote);
  if (!note) return std::nullopt;
  auto eol = note->find('\n');
  if (eol == std::string::npos) return std::nullopt;
  const std::string line = "\n" + std::to_string(pid) + " " + std::to_string(start) + "\n";
  if (note->find(line, eol) == std::string::npos) return std::nullopt;
  return note->substr(0, eol);
}

}  // namespace

int EndAllPanelProcesses(PanelEnding why) {
  auto root = Panel::Current().Root();
  const int value = why == PanelEnding::Reboot ? kEndedByReboot : kEndedByShutdown;
  std::string note = std::string(EndingText(value)) + "\n";
  int ended = 0;
  // A process may start another while we end it: look again until none is left.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::shared_ptr<ProcessObject>> live;
    for (auto& r : LiveProcesses(root))
      if (r.pid != static_cast<DWORD>(host::Pid()))
        live.push_back(std::make_shared<ProcessObject>(r.pid, r.start, root, false));
    if (live.empty()) break;
    for (auto& object : live) note += std::to_string(object->Pid()) + " " + std::to_string(object->Start()) + "\n";
    DeviceState(Panel::Current()).Replace(host::PanelPaths::kEndingNote, note);
    std::vector<std::shared_ptr<ProcessObject>> signalled;
    for (auto& object : live)
      if (object->Terminate(value)) signalled.push_back(object);
    const std::uint64_t deadline = host::MonotonicMs() + kEndGraceMs;
    for (auto& object : signalled) {
      const std::uint64_t now = host::MonotonicMs();
      if (!object->WaitEnded(now >= deadline ? 0 : static_cast<DWORD>(deadline - now))) object->Kill();
    }
    for (auto& object : signalled) object->WaitEnded(5000);
    ended += static_cast<int>(signalled.size());
    if (signalled.empty()) break;
  }
  EndDisplayKeeper(Panel::Current());
  return ended;
}

int RunPanelProgram(const std::wstring& image, const std::wstring& commandLine, std::string* ending) {
  Launch launch;
  DWORD error = PrepareLaunch(image, commandLine, launch);
  if (error == ERROR_FILE_NOT_FOUND)
    throw PanelError("no program " + ToUtf8(image) + " in the panel file system (or its host program is missing)");
  if (error == ERROR_BAD_EXE_FORMAT)
    throw PanelError(ToUtf8(ImageFileName(launch.image.empty() ? image : launch.image)) +
                     " is not in the program map of panel.xml");
  if (error) throw PanelError("cannot start " + ToUtf8(image));
  int pid = -1;
  ProcessRecord record;
  host::ExitStatus status;
  int stoppedBy = 0;
  {
    // SIGTERM and SIGHUP to the runner reach its foreground program as the polite signal.
    host::StopForwarding forwarding;
    pid = Spawn(launch, false);
    if (pid < 0) throw PanelError("cannot start host program " + launch.hostProgram);
    forwarding.Forward(pid);
    record = RegisterChild(pid, launch);
    status = host::WaitExitStatus(pid);
    stoppedBy = forwarding.StoppedBy();
  }
  int code = status.code;
  RecordProcessExit(Panel::Current().Root(), record.pid, record.start, static_cast<DWORD>(code));
  if (ending) {
    if (auto noted = EndingNoted(record.pid, record.start)) *ending = *noted;
    else if (stoppedBy) *ending = "stopped by signal " + std::to_string(stoppedBy);
    else if (status.signal) *ending = "killed by signal " + std::to_string(status.signal);
    else *ending = "exit code " + std::to_string(code);
  }
  return code;
}

}  // namespace ce
