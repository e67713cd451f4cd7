// Panel programs: starting them through the program map, their handles, exit codes and termination.
#include "ce/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "panel/panel.h"
#include "ce/sync.h"
#include "internal.h"
#include "files/in_use.h"
#include "files/path.h"
#include "process/process_internal.h"
#include "process/process_table.h"
#include "panel/processes.h"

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
        entry.rfind("PANEL_CMDLINE=", 0) == 0)
      continue;
    env.push_back(entry);
  }
  env.push_back("PANEL_ROOT=" + panel.Root());
  env.push_back("PANEL_IMAGE=" + ToUtf8(launch.image));
  env.push_back("PANEL_CMDLINE=" + ToUtf8(launch.commandLine));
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

int EndAllPanelProcesses() {
  auto runDir = Panel::Current().RunDir();
  std::vector<std::shared_ptr<ProcessObject>> ended;
  // A process may start another while we end it: look again until none is left.
  for (int round = 0; round < 5; ++round) {
    auto live = LiveProcesses(runDir);
    bool any = false;
    for (auto& r : live) {
      if (r.pid == static_cast<DWORD>(::getpid())) continue;
      auto object = std::make_shared<ProcessObject>(r.pid, r.start, runDir, false);
      if (object->Kill()) {
        ended.push_back(object);
        any = true;
      }
    }
    for (auto& object : ended) object->WaitEnded(5000);
    if (!any) break;
  }
  return static_cast<int>(ended.size());
}

int RunPanelProgram(const std::wstring& image, const std::wstring& commandLine) {
  Launch launch;
  DWORD error = PrepareLaunch(image, commandLine, launch);
  if (error == ERROR_FILE_NOT_FOUND)
    throw PanelError("no program " + ToUtf8(image) + " in the panel file system (or its host program is missing)");
  if (error == ERROR_BAD_EXE_FORMAT)
    throw PanelError(ToUtf8(ImageFileName(launch.image.empty() ? image : launch.image)) +
                     " is not in the program map of panel.xml");
  if (error) throw PanelError("cannot start " + ToUtf8(image));
  int pid = Spawn(launch, false);
  if (pid < 0) throw PanelError("cannot start host program " + launch.hostProgram);
  auto record = RegisterChild(pid, launch);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int code = ExitCodeOfStatus(status);
  RecordProcessExit(Panel::Current().RunDir(), record.pid, record.start, static_cast<DWORD>(code));
  return code;
}

}  // namespace ce
