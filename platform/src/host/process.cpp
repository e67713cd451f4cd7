#include "host/process.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "host/fs.h"

extern char** environ;

namespace ce::host {
namespace {

// State letter and start time from a /proc stat file.
std::optional<TaskStat> ReadStat(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  char buffer[1024];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = 0;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  char* p = std::strrchr(buffer, ')');
  if (!p || p[1] != ' ') return std::nullopt;
  p += 2;
  const char state = *p;
  // Field 3 is the state; the start time is field 22.
  for (int field = 3; field < 22 && *p; ++p)
    if (*p == ' ') ++field;
  if (!*p) return std::nullopt;
  TaskStat stat;
  stat.start = std::strtoull(p, nullptr, 10);
  stat.ended = state == 'Z' || state == 'X' || state == 'x';
  return stat;
}

}  // namespace

int Pid() { return static_cast<int>(::getpid()); }
int ParentPid() { return static_cast<int>(::getppid()); }
std::uint32_t Tid() {
  thread_local std::uint32_t tid = static_cast<std::uint32_t>(::gettid());
  return tid;
}

std::optional<TaskStat> ProcessStat(int pid) {
  if (pid <= 0) return std::nullopt;
  return ReadStat("/proc/" + std::to_string(pid) + "/stat");
}

std::optional<TaskStat> ThreadStat(int pid, int tid) {
  if (pid <= 0 || tid <= 0) return std::nullopt;
  return ReadStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
}

std::optional<int> ProcessOfThread(int tid) {
  if (tid <= 0) return std::nullopt;
  auto status = ReadFile("/proc/" + std::to_string(tid) + "/status");
  if (!status) return std::nullopt;
  auto pos = status->find("Tgid:");
  if (pos == std::string::npos) return std::nullopt;
  int pid = static_cast<int>(std::strtoul(status->c_str() + pos + 5, nullptr, 10));
  if (pid <= 0) return std::nullopt;
  return pid;
}

const std::string& BootId() {
  static const std::string id = [] {
    std::string s = ReadFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }();
  return id;
}

ProcessHandle::ProcessHandle(int pid) : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

bool ProcessHandle::Kill() const {
  return fd_.ok() && ::syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0) == 0;
}

bool ProcessHandle::WaitEnded(int timeoutMs) const {
  if (!fd_.ok()) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool KillProcess(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

int Spawn(const SpawnRequest& request) {
  std::vector<std::string> env = request.env;
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{request.program};
  args.insert(args.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& s : args) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (request.defaultSignals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (request.newSession) {
    flags |= POSIX_SPAWN_SETSID;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!request.output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, request.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? static_cast<int>(pid) : -1;
}

int WaitExit(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

void OnExit(void (*handler)(int status)) {
  static void (*registered)(int) = nullptr;
  registered = handler;
  ::on_exit([](int status, void*) { registered(status); }, nullptr);
}

void ExitNow(int code) { ::_exit(code); }

std::string ExecutablePath() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string LibraryFolder() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return ".";
  std::string lib = info.dli_fname;
  auto slash = lib.rfind('/');
  return slash == std::string::npos ? "." : lib.substr(0, slash);
}

}  // namespace ce::host
