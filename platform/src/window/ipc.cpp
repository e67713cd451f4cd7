// Messages between panel processes. Every process with windows or a message queue listens on a
// socket run/ipc/<pid>.sock (folder 0700, socket 0600): only integers travel, one fixed-size packet
// per message. A listener thread hands posted messages to the target thread's queue and sent ones to
// the target thread, which answers on the same connection.
#include <map>
#include <thread>

#include "ce/sync.h"
#include "ce/time.h"
#include "host/fs.h"
#include "host/clock.h"
#include "host/ipc.h"
#include "host/process.h"
#include "panel/panel.h"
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
  explicit Connection(host::Fd f) : fd(std::move(f)) {}
  void Write(const Packet& p) {
    std::lock_guard lock(mutex);
    host::SendPacket(fd.get(), &p, sizeof p);
  }
  host::Fd fd;
  std::mutex mutex;
};

std::string SocketName(DWORD pid) { return std::to_string(pid) + ".sock"; }

struct ListenerState {
  std::mutex mutex;
  std::string root;
  std::string socketPath;
  std::unique_ptr<host::Event> stop;  // signalled to end the current listener thread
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

void Serve(host::Fd listener, host::Fd stop) {
  std::map<int, std::shared_ptr<Connection>> conns;
  std::vector<host::Waiting> fds;
  for (;;) {
    fds.clear();
    fds.push_back({stop.get()});
    fds.push_back({listener.get()});
    for (auto& [fd, c] : conns) fds.push_back({fd});
    if (host::WaitReadable(fds.data(), fds.size(), -1) < 0) break;
    if (fds[0].readable || fds[0].closed) break;
    if (fds[1].readable) {
      host::Fd fd = host::AcceptPackets(listener.get());
      if (fd.ok()) {
        int key = fd.get();
        conns[key] = std::make_shared<Connection>(std::move(fd));
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].readable && !fds[i].closed) continue;
      auto it = conns.find(fds[i].fd);
      if (it == conns.end()) continue;
      Packet p{};
      long n = host::ReceivePacket(fds[i].fd, &p, sizeof p);
      if (n == static_cast<long>(sizeof p)) {
        Handle(it->second, p);
      } else if (n <= 0 && !(n < 0 && errno == EINTR)) {
        conns.erase(it);
      }
    }
  }
}

// Runs after static destructors (the current panel may be gone): only paths kept beforehand.
void CleanupAtExit() {
  std::string root, socketPath;
  {
    std::lock_guard lock(L().mutex);
    root = L().root;
    socketPath = L().socketPath;
  }
  if (root.empty()) return;
  const host::PanelPaths paths(root);
  host::Remove(socketPath);
  for (auto& w : LocalWindows())
    if (!w->parent) host::Remove(paths.Windows() + "/" + WindowRecordName(w->hwnd));
  host::Remove(paths.Hooks() + "/" + std::to_string(host::Pid()));
}

// Connections this thread uses to reach other processes, by pid.
struct ClientConnections {
  std::string root;
  std::map<DWORD, host::Fd> fds;
  std::uint64_t seq = 0;
  void Reset(const std::string& panelRoot) {
    fds.clear();
    root = panelRoot;
  }
};
thread_local ClientConnections tClients;

std::string CurrentRoot() {
  try {
    return Panel::Current().Root();
  } catch (const PanelError&) {
    return "";
  }
}

// Sends a packet to a process; returns the connection used, -1 when the process cannot be reached.
int Deliver(DWORD pid, Packet& p) {
  std::string root = CurrentRoot();
  if (root.empty()) return -1;
  if (tClients.root != root) tClients.Reset(root);
  p.seq = ++tClients.seq;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto it = tClients.fds.find(pid);
    if (it == tClients.fds.end()) {
      host::Fd fd = host::ConnectPackets(host::PanelPaths(root).Ipc(), SocketName(pid));
      if (!fd.ok()) return -1;
      it = tClients.fds.emplace(pid, std::move(fd)).first;
    }
    if (host::SendPacket(it->second.get(), &p, sizeof p)) return it->second.get();
    // The peer went (or a new process has its pid): connect afresh once.
    tClients.fds.erase(it);
  }
  return -1;
}

void DropConnection(DWORD pid) { tClients.fds.erase(pid); }

}  // namespace

void ResetListener() {
  std::lock_guard lock(L().mutex);
  if (L().stop) {
    L().stop->Signal();
    L().stop.reset();
  }
  L().root.clear();
  L().socketPath.clear();
}

void EnsureListener() {
  std::string root = CurrentRoot();
  if (root.empty()) return;
  std::lock_guard lock(L().mutex);
  if (L().root == root && L().stop) return;
  if (L().stop) {  // a listener for another panel (tests open one panel after another)
    L().stop->Signal();
    host::Remove(L().socketPath);
    L().stop.reset();
  }
  std::string dir = host::PanelPaths(root).Ipc();
  if (!host::MakeDirs(dir)) return;
  host::SetMode(dir, 0700);
  std::string name = SocketName(static_cast<DWORD>(host::Pid()));
  host::Fd listener = host::ListenPackets(dir, name);
  if (!listener.ok()) return;
  auto stop = std::make_unique<host::Event>(false);
  host::Fd threadStop = stop->Duplicate();
  L().root = root;
  L().socketPath = dir + "/" + name;
  L().stop = std::move(stop);
  std::thread(Serve, std::move(listener), std::move(threadStop)).detach();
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
    host::Waiting fds[2] = {{fd}, {mine->Fd()}};
    int ready = host::WaitReadable(fds, 2, -1);
    if (ready < 0) return std::nullopt;
    if (ready == 0) continue;
    if (fds[1].readable || fds[1].closed) mine->Drain();
    if (fds[0].readable || fds[0].closed) {
      Packet reply{};
      long n = host::ReceivePacket(fd, &reply, sizeof reply);
      if (n == static_cast<long>(sizeof reply)) {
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
  const std::uint64_t deadline = host::MonotonicMs() + 5000;
  for (;;) {
    const std::uint64_t now = host::MonotonicMs();
    if (now >= deadline) return false;
    host::Waiting wait{fd};
    if (host::WaitReadable(&wait, 1, static_cast<int>(deadline - now)) <= 0) continue;
    Packet reply{};
    long n = host::ReceivePacket(fd, &reply, sizeof reply);
    if (n == static_cast<long>(sizeof reply)) {
      if (reply.seq == p.seq) return true;
      continue;
    }
    DropConnection(pid);
    return false;
  }
}

}  // namespace ce::detail
