// Panel programs: starting them through the program map, their handles, exit codes and termination.
#include "ce/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "ce/panel.h"
#include "ce/sync.h"
#include "internal.h"
#include "files/in_use.h"
#include "files/path.h"
#include "process/process_internal.h"
#include "process/process_table.h"

extern char** environ;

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
  struct stat st {};
  if (::stat(resolved->first.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  auto config = Panel::Current().Config();
  const ProgramConfig* mapped = config->FindProgram(ImageFileName(resolved->second));
  if (!mapped) return ERROR_BAD_EXE_FORMAT;
  launch.hostProgram = mapped->host;
  if (launch.hostProgram.find('/') == std::string::npos) launch.hostProgram = HostProgramDir() + "/" + mapped->host;
  if (::access(launch.hostProgram.c_str(), X_OK) != 0) return ERROR_FILE_NOT_FOUND;
  launch.args = mapped->args;
  launch.image = resolved->second;
  launch.commandLine = commandLine;
  return ERROR_SUCCESS;
}

// Starts the host program; the detached kind gets its own session and no terminal.
int Spawn(const Launch& launch, bool detached) {
  auto& panel = Panel::Current();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("PANEL_ROOT=", 0) == 0 || entry.rfind("PANEL_IMAGE=", 0) == 0 ||
        entry.rfind("PANEL_CMDLINE=", 0) == 0 || entry.rfind("PANEL_RUNNER=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("PANEL_ROOT=" + panel.Root());
  env.push_back("PANEL_IMAGE=" + ToUtf8(launch.image));
  env.push_back("PANEL_CMDLINE=" + ToUtf8(launch.commandLine));
  // A foreground program goes when its runner goes (see SelfRegistration).
  if (!detached) env.push_back("PANEL_RUNNER=" + std::to_string(::getpid()));
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{launch.hostProgram};
  args.insert(args.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  std::string log;
  if (detached) {
    flags |= POSIX_SPAWN_SETSID;
    HostMakeDirs(panel.RunDir() + "/log");
    log = panel.RunDir() + "/log/" + ToUtf8(ImageFileName(launch.image)) + ".log";
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, launch.hostProgram.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  return pid;
}

ProcessRecord RegisterChild(int pid, const Launch& launch) {
  ProcessRecord record;
  record.pid = static_cast<DWORD>(pid);
  record.start = HostProcessStart(pid).value_or(0);  // our unreaped child: its stat stays readable
  record.parent = static_cast<DWORD>(::getpid());
  record.image = launch.image;
  record.commandLine = launch.commandLine;
  WriteProcessRecordIfAbsent(Panel::Current().RunDir(), record);
  return record;
}

int ExitCodeOfStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

// Reaps a detached child so that it leaves no zombie while its starter lives; a child that ended
// without recording its exit (killed, crashed) gets the host's status.
void ReapLater(int pid, std::uint64_t start, const std::string& runDir) {
  {
    std::lock_guard lock(gChildrenMutex);
    UnreapedChildren().insert(pid);
  }
  std::thread([pid, start, runDir] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    RecordProcessExit(runDir, static_cast<DWORD>(pid), start, static_cast<DWORD>(ExitCodeOfStatus(status)));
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
  std::string runDir;
  ProcessRecord record;
  std::wstring commandLine;
  std::unique_ptr<InUseHold> image;  // a running program's image is in use
};
Self* gSelf = nullptr;

void OnExit(int status, void*) {
  RunExitCleanups();
  // Whoever sees the exit code may read what the program printed: its buffered output goes out
  // before the code is recorded, not after (the C library flushes only once exit handlers are done).
  std::fflush(nullptr);
  if (gSelf)
    RecordProcessExit(gSelf->runDir, gSelf->record.pid, gSelf->record.start, static_cast<DWORD>(status));
}

// A process started as a panel program enters itself in the table before main runs (its starter
// does the same; whichever comes first writes the record).
struct SelfRegistration {
  SelfRegistration() {
    // Started in the foreground by a runner (`panel run`): this program ends politely when the
    // runner dies, even of SIGKILL, rather than holding the terminal with nobody waiting for it.
    if (const char* runner = std::getenv("PANEL_RUNNER")) {
      const int parent = std::atoi(runner);
      ::unsetenv("PANEL_RUNNER");
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (parent > 0 && ::getppid() != parent) ::raise(SIGTERM);
    }
    const char* root = std::getenv("PANEL_ROOT");
    const char* image = std::getenv("PANEL_IMAGE");
    if (!root || !*root || !image || !*image) return;
    auto start = HostProcessStart(static_cast<int>(::getpid()));
    if (!start) return;
    auto* self = new Self;
    self->runDir = std::string(root) + "/run";
    self->record.pid = static_cast<DWORD>(::getpid());
    self->record.start = *start;
    self->record.parent = static_cast<DWORD>(::getppid());
    self->record.image = FromUtf8(image);
    const char* cmd = std::getenv("PANEL_CMDLINE");
    self->record.commandLine = FromUtf8(cmd ? cmd : "");
    self->commandLine = self->record.commandLine;
    if (HostIsDir(self->runDir)) WriteProcessRecordIfAbsent(self->runDir, self->record);
    try {
      self->image = HoldInUse(self->record.image);
    } catch (...) {
      // No panel to hold it in: the program still runs.
    }
    gSelf = self;
    ::on_exit(&OnExit, nullptr);
  }
};
SelfRegistration gSelfRegistration;

}  // namespace

std::optional<ProcessRecord> SelfRecord() {
  if (!gSelf) return std::nullopt;
  return gSelf->record;
}

ProcessObject::ProcessObject(DWORD pid, std::uint64_t start, std::string runDir, bool primaryThread)
    : Waitable(Kernel::ForCurrentPanel()), pid_(pid), start_(start), runDir_(std::move(runDir)), thread_(primaryThread) {
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  // The pid may already belong to another process: then this one has ended.
  if (pidfd_ >= 0 && !HostProcessAlive(static_cast<int>(pid), start)) {
    ::close(pidfd_);
    pidfd_ = -1;
  }
}

ProcessObject::~ProcessObject() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool ProcessObject::Running() const { return HostProcessAlive(static_cast<int>(pid_), start_); }

DWORD ProcessObject::ExitCode() {
  std::lock_guard lock(mutex_);
  if (exitCode_) return *exitCode_;
  auto record = ReadProcessRecord(runDir_, pid_, start_);
  if (record && record->exitCode) return *(exitCode_ = record->exitCode);
  if (Running()) return STILL_ACTIVE;
  // Ended without recording its code: our own child is being reaped right now.
  for (int i = 0; i < 100 && IsUnreapedChild(static_cast<int>(pid_)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  record = ReadProcessRecord(runDir_, pid_, start_);
  if (record && record->exitCode) return *(exitCode_ = record->exitCode);
  exitCode_ = 1;  // died without a trace (killed from outside the panel)
  return *exitCode_;
}

bool ProcessObject::WaitEnded(DWORD milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (Running()) {
    int timeout = -1;
    if (milliseconds != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = static_cast<int>(left.count());
    }
    if (pidfd_ >= 0) {
      pollfd p{pidfd_, POLLIN, 0};
      ::poll(&p, 1, timeout);
    } else {
      ::poll(nullptr, 0, timeout < 0 || timeout > 10 ? 10 : timeout);
    }
  }
  return true;
}

bool ProcessObject::Signal(int sig, int value) {
  siginfo_t info{};
  info.si_signo = sig;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_int = value;
  if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, sig, &info, 0) == 0;
  if (!Running()) return false;
  return ::sigqueue(static_cast<pid_t>(pid_), sig, info.si_value) == 0;
}

const char* EndingText(int value) {
  switch (value) {
    case kEndedByShutdown: return "ended by shutdown";
    case kEndedByReboot: return "panel rebooted";
    default: return nullptr;
  }
}

bool ProcessObject::Kill() {
  if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0) == 0;
  if (!Running()) return false;
  return ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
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
    auto runDir = Panel::Current().RunDir();
    ReapLater(pid, record.start, runDir);
    if (info) {
      info->hProcess = AddHandle(std::make_shared<ProcessObject>(record.pid, record.start, runDir, false));
      info->hThread = AddHandle(std::make_shared<ProcessObject>(record.pid, record.start, runDir, true));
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
    auto runDir = Panel::Current().RunDir();
    auto record = FindLiveProcess(runDir, processId);
    if (!record) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return AddHandle(std::make_shared<ProcessObject>(record->pid, record->start, runDir, false));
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
  RecordProcessExit(object->RunDir(), object->Pid(), object->Start(), exitCode);
  if (object->Pid() == static_cast<DWORD>(::getpid())) ::_exit(static_cast<int>(exitCode & 0xFF));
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
  for (auto& r : LiveProcesses(Panel::Current().RunDir()))
    out.push_back({r.pid, r.parent, r.image, r.commandLine});
  return out;
}

namespace {

// How long a process may take to end after the polite signal before it is killed.
constexpr DWORD kEndGraceMs = 2000;

// What the last ending of the panel ended and why: its reason, then "pid start" per process. It is
// kept in dev/ because the boot that follows empties run/, and a foreground runner reads it once its
// program has gone.
std::string EndingNotePath() { return Panel::Current().DevDir() + "/ended.txt"; }

std::optional<std::string> EndingNoted(DWORD pid, std::uint64_t start) {
  auto note = HostReadFile(EndingNotePath());
  if (!note) return std::nullopt;
  auto eol = note->find('\n');
  if (eol == std::string::npos) return std::nullopt;
  const std::string line = "\n" + std::to_string(pid) + " " + std::to_string(start) + "\n";
  if (note->find(line, eol) == std::string::npos) return std::nullopt;
  return note->substr(0, eol);
}

std::atomic<int> gForeground{0};
std::atomic<int> gStoppedBy{0};

// SIGTERM and SIGHUP to the runner reach its foreground program as the polite signal.
void PassOn(int sig) {
  gStoppedBy = sig;
  if (int pid = gForeground; pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace

int EndAllPanelProcesses(PanelEnding why) {
  auto runDir = Panel::Current().RunDir();
  const int value = why == PanelEnding::Reboot ? kEndedByReboot : kEndedByShutdown;
  std::string note = std::string(EndingText(value)) + "\n";
  int ended = 0;
  // A process may start another while we end it: look again until none is left.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::shared_ptr<ProcessObject>> live;
    for (auto& r : LiveProcesses(runDir))
      if (r.pid != static_cast<DWORD>(::getpid()))
        live.push_back(std::make_shared<ProcessObject>(r.pid, r.start, runDir, false));
    if (live.empty()) break;
    for (auto& object : live) note += std::to_string(object->Pid()) + " " + std::to_string(object->Start()) + "\n";
    HostWriteFileAtomic(EndingNotePath(), note);
    std::vector<std::shared_ptr<ProcessObject>> signalled;
    for (auto& object : live)
      if (object->Signal(SIGTERM, value)) signalled.push_back(object);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndGraceMs);
    for (auto& object : signalled) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!object->WaitEnded(static_cast<DWORD>(std::max<long long>(0, left.count())))) object->Kill();
    }
    for (auto& object : signalled) object->WaitEnded(5000);
    ended += static_cast<int>(signalled.size());
    if (signalled.empty()) break;
  }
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
  struct sigaction pass {}, oldTerm{}, oldHup{};
  pass.sa_handler = PassOn;
  sigemptyset(&pass.sa_mask);
  gStoppedBy = 0;
  ::sigaction(SIGTERM, &pass, &oldTerm);
  ::sigaction(SIGHUP, &pass, &oldHup);
  int pid = Spawn(launch, false);
  if (pid < 0) {
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    throw PanelError("cannot start host program " + launch.hostProgram);
  }
  gForeground = pid;
  if (gStoppedBy) ::kill(pid, SIGTERM);  // told to stop while starting it
  auto record = RegisterChild(pid, launch);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  gForeground = 0;
  ::sigaction(SIGTERM, &oldTerm, nullptr);
  ::sigaction(SIGHUP, &oldHup, nullptr);
  int code = ExitCodeOfStatus(status);
  RecordProcessExit(Panel::Current().RunDir(), record.pid, record.start, static_cast<DWORD>(code));
  if (ending) {
    if (auto noted = EndingNoted(record.pid, record.start)) *ending = *noted;
    else if (int sig = gStoppedBy) *ending = "stopped by signal " + std::to_string(sig);
    else if (WIFSIGNALED(status)) *ending = "killed by signal " + std::to_string(WTERMSIG(status));
    else *ending = "exit code " + std::to_string(code);
  }
  return code;
}

}  // namespace ce
