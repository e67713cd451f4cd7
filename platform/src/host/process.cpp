/*
 * Wraps the host's process calls. It reads /proc stat and status files so a caller can tell a
 * process or thread from a later one with the same pid and see whether it has ended. It signals
 * processes by pidfd or by pid, and starts children with posix_spawn. Two signal schemes keep
 * file-scope state: WatchEndingSignals hands SIGTERM and SIGHUP through a pipe to a detached
 * thread, and StopForwarding passes them to a child pid that it is given later. Both install
 * handlers for the same two signals with sigaction, so whichever was installed last is the one in
 * effect.
 */
#include "host/process.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "host/fs.h"

extern char** environ;

namespace ce::host {
namespace {

// State letter and start time from a /proc stat file. A process has ended only once its last thread
// has: its first thread shows as a zombie while the others still run and hold its open files (and
// with them the hold on its image).
std::optional<TaskStat> ReadStat(const std::string& path, bool wholeProcess) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  char buffer[1024];
  // Reads at most 1023 bytes, which leaves room for the terminator. If a stat line is cut short,
  // field 22 is never reached and the function answers nullopt.
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer - 1);
  if (n <= 0) return std::nullopt;
  buffer[n] = 0;
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  char* p = std::strrchr(buffer, ')');
  if (!p || p[1] != ' ') return std::nullopt;
  p += 2;
  const char state = *p;
  // Field 3 is the state, field 20 the number of threads, field 22 the start time.
  unsigned long threads = 0;
  // Each space moves to the next field. The number after the space that opens field 20 is taken as
  // the thread count. The loop stops with p on the first character of field 22.
  for (int field = 3; field < 22 && *p; ++p) {
    if (*p != ' ') continue;
    if (++field == 20) threads = std::strtoul(p + 1, nullptr, 10);
  }
  // The text ended before field 22, the start time, was reached.
  if (!*p) return std::nullopt;
  TaskStat stat;
  stat.start = std::strtoull(p, nullptr, 10);
  // For example, a first thread shown as 'Z' while three threads remain reads as not ended for the
  // whole process. A single thread's own stat ignores the count.
  stat.ended = (state == 'Z' || state == 'X' || state == 'x') && (!wholeProcess || threads <= 1);
  return stat;
}

}  // namespace

int Pid() { return static_cast<int>(::getpid()); }
int ParentPid() { return static_cast<int>(::getppid()); }
unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the affinity cannot be read, the function answers 1, as it does for an empty set.
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}
std::uint32_t Tid() {
  // Caches gettid once per thread, so each thread makes the syscall only on its first call.
  thread_local std::uint32_t tid = static_cast<std::uint32_t>(::gettid());
  return tid;
}

std::optional<TaskStat> ProcessStat(int pid) {
  if (pid <= 0) return std::nullopt;
  return ReadStat("/proc/" + std::to_string(pid) + "/stat", true);
}

std::optional<TaskStat> ThreadStat(int pid, int tid) {
  if (pid <= 0 || tid <= 0) return std::nullopt;
  return ReadStat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat", false);
}

std::optional<int> ProcessOfThread(int tid) {
  if (tid <= 0) return std::nullopt;
  // /proc/<tid> resolves for a thread id as well, and its Tgid line names the thread group, which
  // is the process.
  auto status = ReadFile("/proc/" + std::to_string(tid) + "/status");
  if (!status) return std::nullopt;
  auto pos = status->find("Tgid:");
  if (pos == std::string::npos) return std::nullopt;
  // strtoul skips the whitespace after "Tgid:". A malformed line gives 0, which is then refused.
  int pid = static_cast<int>(std::strtoul(status->c_str() + pos + 5, nullptr, 10));
  if (pid <= 0) return std::nullopt;
  return pid;
}

const std::string& BootId() {
  // Read once per process. If the file cannot be read the id is empty, and the trailing newline is
  // trimmed.
  static const std::string id = [] {
    std::string s = ReadFile("/proc/sys/kernel/random/boot_id").value_or("");
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }();
  return id;
}

// pidfd_open is called directly as a syscall. A pid of zero or less stores -1 without asking the
// kernel.
ProcessHandle::ProcessHandle(int pid) : fd_(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1) {}

bool ProcessHandle::Kill() const {
  return fd_.ok() && ::syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0) == 0;
}

namespace {

// SI_QUEUE together with sival_int is what lets the receiving handler (OnEndingSignal below) read
// why. Any other sender arrives with why 0.
siginfo_t EndingInfo(int why) {
  siginfo_t info{};
  info.si_signo = SIGTERM;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_int = why;
  return info;
}

}  // namespace

bool ProcessHandle::Terminate(int why) const {
  siginfo_t info = EndingInfo(why);
  return fd_.ok() && ::syscall(SYS_pidfd_send_signal, fd_.get(), SIGTERM, &info, 0) == 0;
}

bool ProcessHandle::WaitEnded(int timeoutMs) const {
  if (!fd_.ok()) return false;
  pollfd p{fd_.get(), POLLIN, 0};
  for (;;) {
    // The pidfd polls readable once the process has ended. After EINTR the full timeout starts
    // again, so the total wait can exceed timeoutMs.
    int n = ::poll(&p, 1, timeoutMs);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool KillProcess(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

void StopSelf() { ::raise(SIGSTOP); }

// sigqueue sends the same SIGTERM and value that Terminate does, but by pid, so it can reach a
// process that reused that pid.
bool TerminateProcess(int pid, int why) { return pid > 0 && ::sigqueue(pid, SIGTERM, EndingInfo(why).si_value) == 0; }

void EndWithParent(int parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // PR_SET_PDEATHSIG fires only on a death after this call. A parent that had already died shows
  // up as a different getppid, so the signal is raised at once.
  if (parent > 0 && ::getppid() != parent) ::raise(SIGTERM);
}

namespace {

// A pipe is used because write is async-signal-safe. The handler passes the signal and its value
// as two ints, and the thread calls onEnding outside signal context.
int gEndingPipe[2] = {-1, -1};
void (*gOnEnding)(int, int) = nullptr;

void OnEndingSignal(int sig, siginfo_t* info, void*) {
  // why is 0 unless the sender used SI_QUEUE.
  int message[2] = {sig, info && info->si_code == SI_QUEUE ? info->si_value.sival_int : 0};
  ssize_t written = ::write(gEndingPipe[1], message, sizeof message);
  (void)written;
}

}  // namespace

bool WatchEndingSignals(void (*onEnding)(int sig, int why)) {
  // Refuses a second call, so gOnEnding and the pipe are set up only once.
  if (gOnEnding || ::pipe2(gEndingPipe, O_CLOEXEC) != 0) return false;
  gOnEnding = onEnding;
  std::thread([] {
    int message[2] = {0, 0};
    // The thread reads one message, retrying on EINTR, runs onEnding once and then ends.
    while (::read(gEndingPipe[0], message, sizeof message) < 0 && errno == EINTR) {
    }
    gOnEnding(message[0], message[1]);
  }).detach();
  struct sigaction on {};
  on.sa_sigaction = OnEndingSignal;
  // SA_RESTART lets interrupted system calls elsewhere in the process resume rather than fail with
  // EINTR.
  on.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&on.sa_mask);
  ::sigaction(SIGTERM, &on, nullptr);
  ::sigaction(SIGHUP, &on, nullptr);
  return true;
}

namespace {

// Atomics are used because ForwardStop reads and writes these from signal context.
std::atomic<int> gForwardTo{0};
std::atomic<int> gStoppedBy{0};
struct sigaction gOldTerm {}, gOldHup {};

void ForwardStop(int sig) {
  gStoppedBy = sig;
  if (int pid = gForwardTo; pid > 0) ::kill(pid, SIGTERM);
}

}  // namespace

// Both are cleared before the handler goes in, so a value left by an earlier instance is not read
// as this one's signal. The old actions are saved for the destructor.
StopForwarding::StopForwarding() {
  gForwardTo = 0;
  gStoppedBy = 0;
  struct sigaction pass {};
  pass.sa_handler = ForwardStop;
  sigemptyset(&pass.sa_mask);
  ::sigaction(SIGTERM, &pass, &gOldTerm);
  ::sigaction(SIGHUP, &pass, &gOldHup);
}

StopForwarding::~StopForwarding() {
  // The target is cleared before the old actions return, so a signal that arrives in between is
  // only recorded and goes to no child.
  gForwardTo = 0;
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  ::sigaction(SIGHUP, &gOldHup, nullptr);
}

void StopForwarding::Forward(int pid) {
  gForwardTo = pid;
  // If the signal arrives between the store above and this check, the child gets SIGTERM twice.
  if (gStoppedBy) ::kill(pid, SIGTERM);  // told to stop while it was being started
}

int StopForwarding::StoppedBy() const { return gStoppedBy; }

int Spawn(const SpawnRequest& request) {
  // The strings are copied because argv and envp need mutable char pointers. The copies stay alive
  // until posix_spawn returns.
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
  // Gives the child an empty signal mask, whatever the caller had blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (request.defaultSignals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    // Signals the parent ignores stay ignored across exec. SETSIGDEF puts these six back to their
    // defaults in the child.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGQUIT}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGDEF;
  }
  if (request.newSession) {
    flags |= POSIX_SPAWN_SETSID;
    // In a new session, stdin is /dev/null. stdout is opened for appending only when output is
    // named, and stderr is then made a copy of it. Without output, both are inherited.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!request.output.empty()) {
      posix_spawn_file_actions_addopen(&actions, 1, request.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
  }
  // Closes every descriptor from 3 upward in the child, so no descriptor of this process leaks
  // into it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_setflags(&attr, flags);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn reports failure through its return value rather than errno, and any failure
  // answers -1.
  return rc == 0 ? static_cast<int>(pid) : -1;
}

ExitStatus WaitExitStatus(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // Any error other than EINTR, for example a pid that is no child, answers the zero status.
    if (errno != EINTR) return ExitStatus{};
  }
  if (WIFEXITED(status)) return ExitStatus{WEXITSTATUS(status), 0};
  // For example, a child killed by SIGKILL (9) answers code 137 and signal 9. Any other status
  // answers 1.
  if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
  return ExitStatus{1, 0};
}

int WaitExit(int pid) { return WaitExitStatus(pid).code; }

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

std::string EnvironmentValue(const char* name) {
  const char* value = ::getenv(name);
  return value ? value : "";
}

std::optional<std::string> TakeEnvironment(const char* name) {
  const char* value = ::getenv(name);
  if (!value) return std::nullopt;
  // The value is copied before unsetenv, after which the getenv pointer may no longer be valid.
  std::string out = value;
  ::unsetenv(name);
  return out;
}

void OnExit(void (*handler)(int status)) {
  // One static slot serves every registration. Each call adds another on_exit entry, and all of
  // them run the latest handler.
  static void (*registered)(int) = nullptr;
  registered = handler;
  ::on_exit([](int status, void*) { registered(status); }, nullptr);
}

void ExitNow(int code) { ::_exit(code); }

std::string ExecutablePath() {
  char buffer[4096];
  // readlink does not terminate the buffer, so only the n bytes it reports are used. Failure
  // answers an empty string.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string LibraryFolder() {
  Dl_info info{};
  // dladdr on this function's own address names the file of the shared object that holds this
  // code. "." is answered when that file is unknown or has no folder part.
  if (!::dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return ".";
  std::string lib = info.dli_fname;
  auto slash = lib.rfind('/');
  return slash == std::string::npos ? "." : lib.substr(0, slash);
}

}  // namespace ce::host
