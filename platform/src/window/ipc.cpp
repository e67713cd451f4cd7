// Messages between panel processes. Every process with windows or a message queue listens on a
// socket run/ipc/<pid>.sock (folder 0700, socket 0600): only integers travel, one fixed-size packet
// per message. A listener thread hands posted messages to the target thread's queue and sent ones to
// the target thread, which answers on the same connection.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "panel/panel.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "process/process_table.h"
#include "window/window_core.h"

namespace ce::detail {
namespace {

enum Kind : std::uint32_t { kPost = 1, kPostThread = 2, kSend = 3, kReply = 4, kTouch = 5 };

struct Packet {
  std::uint32_t kind;
  std::uint32_t message;
  std::uint64_t target;  // window handle or thread id
  std::uint64_t wParam;
  std::int64_t lParam;
  std::uint64_t seq;
  std::int64_t result;
  std::int32_t x;
  std::int32_t y;
};

// A connection accepted by the listener; the descriptor closes with the last reply that needs it.
struct Connection {
  explicit Connection(int f) : fd(f) {}
  ~Connection() { ::close(fd); }
  void Write(const Packet& p) {
    std::lock_guard lock(mutex);
    (void)!::send(fd, &p, sizeof p, MSG_NOSIGNAL);
  }
  int fd;
  std::mutex mutex;
};

std::string SocketName(DWORD pid) { return std::to_string(pid) + ".sock"; }

// A socket address for a file in dir; long panel paths go through a descriptor of the folder.
bool MakeAddress(const std::string& dir, const std::string& name, sockaddr_un& addr, int& dirFd) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  dirFd = -1;
  if (path.size() >= sizeof addr.sun_path) {
    dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + name;
    if (path.size() >= sizeof addr.sun_path) return false;
  }
  std::copy(path.begin(), path.end(), addr.sun_path);
  return true;
}

struct ListenerState {
  std::mutex mutex;
  std::string runDir;
  std::string socketPath;
  int stopFd = -1;  // written to end the current listener thread
  bool cleanupRegistered = false;
};
ListenerState& L() {
  static auto* state = new ListenerState;
  return *state;
}

void Handle(const std::shared_ptr<Connection>& conn, const Packet& p) {
  switch (p.kind) {
    case kPost:
      if (auto w = FindLocalWindow(reinterpret_cast<HWND>(p.target)))
        if (auto q = w->queue.lock())
          q->Post(MSG{w->hwnd, p.message, p.wParam, p.lParam, GetTickCount(), {0, 0}});
      break;
    case kPostThread:
      if (auto q = QueueOfThread(static_cast<DWORD>(p.target)))
        q->Post(MSG{nullptr, p.message, p.wParam, p.lParam, GetTickCount(), {0, 0}});
      break;
    case kSend: {
      auto w = FindLocalWindow(reinterpret_cast<HWND>(p.target));
      auto q = w ? w->queue.lock() : nullptr;
      Packet reply = p;
      reply.kind = kReply;
      if (!q) {
        reply.result = 0;
        conn->Write(reply);
        break;
      }
      q->Send(std::make_shared<SentMessage>(SentMessage{w->hwnd, p.message, p.wParam, p.lParam,
                                                        [conn, reply](LRESULT r) mutable {
                                                          reply.result = r;
                                                          conn->Write(reply);
                                                        }}));
      break;
    }
    case kTouch: {
      RunMouseHooks(WM_LBUTTONDOWN, p.x, p.y);
      RunMouseHooks(WM_LBUTTONUP, p.x, p.y);
      DeliverTouch(p.x, p.y);
      Packet reply = p;
      reply.kind = kReply;
      conn->Write(reply);
      break;
    }
    default:
      break;  // unknown packets are dropped
  }
}

void Serve(int listenFd, int stopFd) {
  std::map<int, std::shared_ptr<Connection>> conns;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({stopFd, POLLIN, 0});
    fds.push_back({listenFd, POLLIN, 0});
    for (auto& [fd, c] : conns) fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    if (fds[1].revents & POLLIN) {
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) conns[fd] = std::make_shared<Connection>(fd);
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      auto it = conns.find(fds[i].fd);
      if (it == conns.end()) continue;
      Packet p{};
      ssize_t n = ::recv(fds[i].fd, &p, sizeof p, 0);
      if (n == static_cast<ssize_t>(sizeof p)) {
        Handle(it->second, p);
      } else if (n <= 0 && !(n < 0 && errno == EINTR)) {
        conns.erase(it);
      }
    }
  }
  conns.clear();
  ::close(listenFd);
  ::close(stopFd);
}

// Runs after static destructors (the current panel may be gone): only paths kept beforehand.
void CleanupAtExit() {
  std::string runDir, socketPath;
  {
    std::lock_guard lock(L().mutex);
    runDir = L().runDir;
    socketPath = L().socketPath;
  }
  if (runDir.empty()) return;
  ::unlink(socketPath.c_str());
  char name[32];
  for (auto& w : LocalWindows())
    if (!w->parent) {
      std::snprintf(name, sizeof name, "%lx", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w->hwnd)));
      ::unlink((runDir + "/windows/" + name).c_str());
    }
  ::unlink((runDir + "/hooks/" + std::to_string(::getpid())).c_str());
}

// Connections this thread uses to reach other processes, by pid.
struct ClientConnections {
  std::string runDir;
  std::map<DWORD, int> fds;
  std::uint64_t seq = 0;
  void Reset(const std::string& dir) {
    for (auto& [pid, fd] : fds) ::close(fd);
    fds.clear();
    runDir = dir;
  }
  ~ClientConnections() { Reset(""); }
};
thread_local ClientConnections tClients;

int Connect(const std::string& runDir, DWORD pid) {
  sockaddr_un addr;
  int dirFd = -1;
  if (!MakeAddress(runDir + "/ipc", SocketName(pid), addr, dirFd)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (dirFd >= 0) ::close(dirFd);
  return fd;
}

std::string CurrentRunDir() {
  try {
    return Panel::Current().RunDir();
  } catch (const PanelError&) {
    return "";
  }
}

// Sends a packet to a process; returns the connection used, -1 when the process cannot be reached.
int Deliver(DWORD pid, Packet& p) {
  std::string runDir = CurrentRunDir();
  if (runDir.empty()) return -1;
  if (tClients.runDir != runDir) tClients.Reset(runDir);
  p.seq = ++tClients.seq;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = tClients.fds.find(pid);
    int fd = it != tClients.fds.end() ? it->second : -1;
    if (fd < 0) {
      fd = Connect(runDir, pid);
      if (fd < 0) return -1;
      tClients.fds[pid] = fd;
    }
    if (::send(fd, &p, sizeof p, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof p)) return fd;
    // The peer went (or a new process has its pid): connect afresh once.
    ::close(fd);
    tClients.fds.erase(pid);
  }
  return -1;
}

void DropConnection(DWORD pid) {
  auto it = tClients.fds.find(pid);
  if (it == tClients.fds.end()) return;
  ::close(it->second);
  tClients.fds.erase(it);
}

}  // namespace

void ResetListener() {
  std::lock_guard lock(L().mutex);
  if (L().stopFd >= 0) {
    std::uint64_t one = 1;
    (void)!::write(L().stopFd, &one, sizeof one);
    ::close(L().stopFd);
    L().stopFd = -1;
  }
  L().runDir.clear();
  L().socketPath.clear();
}

void EnsureListener() {
  std::string runDir = CurrentRunDir();
  if (runDir.empty()) return;
  std::lock_guard lock(L().mutex);
  if (L().runDir == runDir && L().stopFd >= 0) return;
  if (L().stopFd >= 0) {  // a listener for another panel (tests open one panel after another)
    std::uint64_t one = 1;
    (void)!::write(L().stopFd, &one, sizeof one);
    ::unlink(L().socketPath.c_str());
    ::close(L().stopFd);
    L().stopFd = -1;
  }
  std::string dir = runDir + "/ipc";
  if (!HostMakeDirs(dir)) return;
  ::chmod(dir.c_str(), 0700);
  sockaddr_un addr;
  int dirFd = -1;
  std::string name = SocketName(static_cast<DWORD>(::getpid()));
  if (!MakeAddress(dir, name, addr, dirFd)) return;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  ::unlink((dir + "/" + name).c_str());  // left by an earlier process with this pid
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 64) == 0;
  if (dirFd >= 0) ::close(dirFd);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return;
  }
  ::chmod((dir + "/" + name).c_str(), 0600);
  int stopFd = ::eventfd(0, EFD_CLOEXEC);
  int threadStop = ::dup(stopFd);
  L().runDir = runDir;
  L().socketPath = dir + "/" + name;
  L().stopFd = stopFd;
  std::thread(Serve, fd, threadStop).detach();
  if (!L().cleanupRegistered) {
    L().cleanupRegistered = true;
    AddExitCleanup(&CleanupAtExit);
  }
}

bool RemotePost(DWORD pid, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Packet p{kPost, message, reinterpret_cast<std::uintptr_t>(hwnd), wParam, lParam, 0, 0, 0, 0};
  return Deliver(pid, p) >= 0;
}

bool RemotePostThread(DWORD pid, DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  Packet p{kPostThread, message, threadId, wParam, lParam, 0, 0, 0, 0};
  return Deliver(pid, p) >= 0;
}

std::optional<LRESULT> RemoteSend(DWORD pid, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Packet p{kSend, message, reinterpret_cast<std::uintptr_t>(hwnd), wParam, lParam, 0, 0, 0, 0};
  int fd = Deliver(pid, p);
  if (fd < 0) return std::nullopt;
  auto mine = CurrentQueue();
  for (;;) {
    // While waiting, this thread answers what is sent to it (the receiver may send back).
    while (mine->HandleOneSent()) {
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {mine->Fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (fds[1].revents) mine->Drain();
    if (fds[0].revents) {
      Packet reply{};
      ssize_t n = ::recv(fd, &reply, sizeof reply, 0);
      if (n == static_cast<ssize_t>(sizeof reply)) {
        if (reply.kind == kReply && reply.seq == p.seq) return static_cast<LRESULT>(reply.result);
        continue;  // the answer to an abandoned request
      }
      if (n < 0 && errno == EINTR) continue;
      DropConnection(pid);
      return std::nullopt;
    }
  }
}

bool RemoteTouch(DWORD pid, int x, int y) {
  Packet p{kTouch, 0, 0, 0, 0, 0, 0, x, y};
  int fd = Deliver(pid, p);
  if (fd < 0) return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    Packet reply{};
    ssize_t n = ::recv(fd, &reply, sizeof reply, 0);
    if (n == static_cast<ssize_t>(sizeof reply)) {
      if (reply.seq == p.seq) return true;
      continue;
    }
    DropConnection(pid);
    return false;
  }
}

}  // namespace ce::detail
