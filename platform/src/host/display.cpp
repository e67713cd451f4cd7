#include "host/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "host/clock.h"
#include "host/ipc.h"
#include "host/process.h"

namespace ce::host {
namespace {

constexpr char kOutput = 'o';
constexpr char kShowing = 's';
constexpr char kEmpty = 'e';
// A program that left the screen may be one a reboot or a shutdown ends, or one that hands the
// screen to another: a watcher waits this long for the keeper's end or the next program.
constexpr std::uint64_t kLeftGraceMs = 3000;

volatile sig_atomic_t gDisplayEnd = 0;

void OnDisplayEnd(int) { gDisplayEnd = 1; }

void DisplayCatchEnding(std::initializer_list<int> signals) {
  struct sigaction on {};
  on.sa_handler = OnDisplayEnd;  // no SA_RESTART: a wait comes back at once
  sigemptyset(&on.sa_mask);
  for (int sig : signals) ::sigaction(sig, &on, nullptr);
}

std::string DisplayReadSmall(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return {};
  char buffer[512];
  ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool DisplayWriteSmall(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".new";
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.ok() || ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return false;
  fd.Reset();
  return ::rename(temporary.c_str(), path.c_str()) == 0;
}

void DisplayWriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The keeper, the panel's own user, or root: nobody else is answered or talked to.
bool TrustedPeer(int fd, unsigned user) {
  const std::optional<unsigned> peer = PeerUser(fd);
  return peer && (*peer == user || *peer == 0);
}

// A keeper this program may send keys to and draw for: root's, or that of the panel's owner when
// the owner is this program's user (root reads every user's panel). A panel another user owns is
// not this user's screen, however it came to be made.
bool TrustedKeeper(int fd, unsigned owner) {
  const unsigned self = ::geteuid();
  return (owner == self || self == 0) && TrustedPeer(fd, owner);
}

void RawModes(int fd) {
  termios modes{};
  if (::tcgetattr(fd, &modes) != 0) return;
  ::cfmakeraw(&modes);  // no echo of keys typed while nothing is shown
  ::tcsetattr(fd, TCSANOW, &modes);
}

// ---- The keeper ---------------------------------------------------------------------------------

struct DisplayClient {
  enum Kind { New, Watcher, Drawer };
  Fd fd;
  Kind kind = New;
};

class DisplayKeeper {
 public:
  explicit DisplayKeeper(std::string dir) : dir_(std::move(dir)) {}

  int Run() {
    if (!OpenTerminal() || !Publish()) return 1;
    ::signal(SIGPIPE, SIG_IGN);
    DisplayCatchEnding({SIGTERM, SIGHUP, SIGINT});
    // A boot that emptied run/ without ending this keeper leaves it nothing to keep.
    while (!gDisplayEnd && Mine()) Step();
    Withdraw();
    return 0;
  }

 private:
  // Both ends of a new pseudo-terminal. The keeper holds the program's end too: with no program on
  // it the screen still reads (no hang-up), and keys typed then are dropped when a program takes it.
  bool OpenTerminal() {
    ::mkdir(dir_.c_str(), 0700);
    master_.Reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master_.ok() || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
      std::perror("display: no pseudo-terminal");
      return false;
    }
    char name[256];
    if (::ptsname_r(master_.get(), name, sizeof name) != 0) return false;
    slave_.Reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave_.ok()) return false;
    RawModes(slave_.get());
    size_.ws_row = 25;
    size_.ws_col = 80;
    ::ioctl(master_.get(), TIOCSWINSZ, &size_);
    ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
    return true;
  }

  bool Publish() {
    listener_ = ListenPackets(dir_, "sock");
    if (!listener_.ok()) {
      std::perror("display: no socket");
      return false;
    }
    const auto stat = ProcessStat(Pid());
    self_ = std::to_string(Pid()) + " " + std::to_string(stat ? stat->start : 0) + "\n";
    return DisplayWriteSmall(dir_ + "/pid", self_);
  }

  bool Mine() const { return DisplayReadSmall(dir_ + "/pid") == self_; }

  // Gone before the clients see the end, so that none takes it for a screen still there.
  void Withdraw() {
    if (Mine()) ClearDisplay(dir_);
    clients_.clear();
  }

  void Step() {
    std::vector<pollfd> fds{{master_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
    for (auto& client : clients_) fds.push_back({client.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) <= 0) return;
    if (fds[0].revents & POLLIN) Pump();
    if (fds[1].revents & POLLIN) Accept();
    for (std::size_t i = 2; i < fds.size(); ++i)
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Serve(clients_[i - 2]);
    std::erase_if(clients_, [](const DisplayClient& c) { return !c.fd.ok(); });
  }

  // What the program drew, to every watcher; one that does not keep up is let go.
  void Pump() {
    buffer_[0] = kOutput;
    const ssize_t n = ::read(master_.get(), buffer_.data() + 1, buffer_.size() - 1);
    if (n <= 0) return;
    for (auto& client : clients_)
      if (client.kind == DisplayClient::Watcher && client.fd.ok() &&
          ::send(client.fd.get(), buffer_.data(), static_cast<std::size_t>(n) + 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
        client.fd.Reset();
  }

  void Accept() {
    Fd fd = AcceptPackets(listener_.get());
    if (fd.ok() && TrustedPeer(fd.get(), ::geteuid())) clients_.push_back({std::move(fd), DisplayClient::New});
  }

  void Serve(DisplayClient& client) {
    if (!client.fd.ok()) return;
    const long n = ReceivePacket(client.fd.get(), buffer_.data(), buffer_.size());
    if (n <= 0) {
      client.fd.Reset();
      if (client.kind == DisplayClient::Drawer) Left();
      return;
    }
    const std::string packet(buffer_.data(), static_cast<std::size_t>(n));
    switch (client.kind) {
      case DisplayClient::New:
        if (packet == "take") Hand(client);
        else if (packet.rfind("watch ", 0) == 0) Greet(client, packet);
        else client.fd.Reset();
        break;
      case DisplayClient::Watcher:
        if (::write(master_.get(), packet.data(), packet.size()) < 0) {
          // nobody reads the keys now: dropped
        }
        break;
      case DisplayClient::Drawer:
        break;  // a program sends nothing more: its connection's end is what counts
    }
  }

  bool Drawn() const {
    return std::any_of(clients_.begin(), clients_.end(),
                       [](const DisplayClient& c) { return c.kind == DisplayClient::Drawer && c.fd.ok(); });
  }

  // A program's: the terminal, when no other program draws there.
  void Hand(DisplayClient& client) {
    if (Drawn()) {
      SendPacket(client.fd.get(), "busy", 4);
      client.fd.Reset();
      return;
    }
    ::tcflush(slave_.get(), TCIFLUSH);  // keys typed before this program showed anything are not its own
    if (!SendPacketWithFd(client.fd.get(), "ok", 2, slave_.get())) {
      client.fd.Reset();
      return;
    }
    client.kind = DisplayClient::Drawer;
    Tell(kShowing);
  }

  // The program's end: the terminal as it was before it (a program ended by force leaves its modes).
  void Left() {
    RawModes(slave_.get());
    Tell(kEmpty);
  }

  void Tell(char what) {
    for (auto& client : clients_)
      if (client.kind == DisplayClient::Watcher && client.fd.ok() && !SendPacket(client.fd.get(), &what, 1))
        client.fd.Reset();
  }

  // A watcher's first packet: its size, which the screen takes; then the screen drawn anew for it.
  void Greet(DisplayClient& client, const std::string& packet) {
    client.kind = DisplayClient::Watcher;
    int rows = 0, cols = 0;
    if (std::sscanf(packet.c_str(), "watch %d %d", &rows, &cols) == 2 && rows > 0 && cols > 0 && rows < 1000 &&
        cols < 1000) {
      size_.ws_row = static_cast<unsigned short>(rows);
      size_.ws_col = static_cast<unsigned short>(cols);
      ::ioctl(master_.get(), TIOCSWINSZ, &size_);
    }
    const bool drawn = Drawn();
    const char state = drawn ? kShowing : kEmpty;
    std::string hello = std::string(1, kOutput) + "\033[H\033[2J";
    if (!drawn) hello += "(nothing on the panel's screen now)\r\n";
    if (!SendPacket(client.fd.get(), &state, 1) || !SendPacket(client.fd.get(), hello.data(), hello.size())) {
      client.fd.Reset();
      return;
    }
    const char repaint = '\x0c';
    if (::write(master_.get(), &repaint, 1) < 0) {
      // nobody reads the keys now: the next program draws everything anyway
    }
  }

  std::string dir_;
  std::string self_;
  Fd master_, slave_, listener_;
  winsize size_{};
  std::vector<DisplayClient> clients_;
  std::vector<char> buffer_ = std::vector<char>(65536);
};

// ---- A watcher ----------------------------------------------------------------------------------

class DisplayWatch {
 public:
  DisplayWatch(Fd socket, const WatchOptions& options) : socket_(std::move(socket)), options_(options) {}

  WatchEnd Run() {
    int rows = 25, cols = 80;
    TerminalSize(STDOUT_FILENO, rows, cols);
    const std::string hello = "watch " + std::to_string(rows) + " " + std::to_string(cols);
    if (!SendPacket(socket_.get(), hello.data(), hello.size())) return WatchEnd::Gone;
    while (true) {
      if (gDisplayEnd) return WatchEnd::Interrupted;
      if (leftAt_ && MonotonicMs() - leftAt_ >= kLeftGraceMs) return WatchEnd::ProgramLeft;
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {socket_.get(), POLLIN, 0}};
      if (::poll(fds, 2, 200) <= 0) continue;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!FromKeeper()) return WatchEnd::Gone;
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (auto end = FromTerminal()) return *end;
      }
    }
  }

 private:
  bool FromKeeper() {
    const long n = ReceivePacket(socket_.get(), buffer_.data(), buffer_.size());
    if (n <= 0) return false;
    switch (buffer_[0]) {
      case kOutput:
        DisplayWriteAll(STDOUT_FILENO, buffer_.data() + 1, static_cast<std::size_t>(n - 1));
        break;
      case kShowing:
        seen_ = true;
        leftAt_ = 0;
        break;
      case kEmpty:
        if (seen_ && options_.endWhenProgramLeaves) leftAt_ = std::max<std::uint64_t>(MonotonicMs(), 1);
        break;
    }
    return true;
  }

  std::optional<WatchEnd> FromTerminal() {
    const ssize_t n = ::read(STDIN_FILENO, buffer_.data(), 4096);
    if (n <= 0) return WatchEnd::Detached;  // the terminal went away
    const char* key =
        static_cast<const char*>(std::memchr(buffer_.data(), options_.detachKey, static_cast<std::size_t>(n)));
    const std::size_t keys = key ? static_cast<std::size_t>(key - buffer_.data()) : static_cast<std::size_t>(n);
    if (keys > 0 && !SendPacket(socket_.get(), buffer_.data(), keys)) return WatchEnd::Gone;
    if (key) return WatchEnd::Detached;
    return std::nullopt;
  }

  Fd socket_;
  WatchOptions options_;
  bool seen_ = false;         // a program drew while this terminal watched
  std::uint64_t leftAt_ = 0;  // when it left; 0 while one draws
  std::vector<char> buffer_ = std::vector<char>(65536);
};

}  // namespace

bool TerminalSize(int fd, int& rows, int& cols) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  cols = size.ws_col;
  return true;
}

int RunDisplayKeeper(const std::string& dir) { return DisplayKeeper(dir).Run(); }

void ClearDisplay(const std::string& dir) {
  // "tty" and "lock": the files of a keeper of an earlier build, which named its terminal by path.
  for (const char* name : {"sock", "pid", "tty", "lock"}) ::unlink((dir + "/" + name).c_str());
}

TakeResult TakeDisplay(const std::string& dir, unsigned owner) {
  Fd socket = ConnectPackets(dir, "sock");
  if (!socket.ok()) return TakeResult::NoScreen;  // no keeper listens: a name left by one ended by force
  if (!TrustedKeeper(socket.get(), owner)) return TakeResult::Foreign;
  timeval wait{5, 0};  // a keeper answers at once; one that does not is no screen
  ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  if (!SendPacket(socket.get(), "take", 4)) return TakeResult::NoScreen;
  char answer[8];
  Fd tty;
  const long n = ReceivePacketWithFd(socket.get(), answer, sizeof answer, tty);
  if (n == 4 && std::string(answer, 4) == "busy") return TakeResult::InUse;
  if (n != 2 || std::string(answer, 2) != "ok" || !tty.ok() || !::isatty(tty.get())) return TakeResult::NoScreen;
  // Watchers are terminals of any kind; the program draws for the common one they all understand.
  // Lines drawn as UTF-8 characters, not in the terminal's line-drawing set, which a watcher that
  // attaches later has not been switched to.
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("NCURSES_NO_UTF8_ACS", "1", 1);
  if (::dup2(tty.get(), STDIN_FILENO) < 0 || ::dup2(tty.get(), STDOUT_FILENO) < 0) return TakeResult::NoScreen;
  socket.release();  // the screen is this program's while the connection lasts: to its end
  return TakeResult::Taken;
}

WatchEnd WatchDisplay(const std::string& dir, const WatchOptions& options) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return WatchEnd::NoTerminal;
  Fd socket = ConnectPackets(dir, "sock");
  if (!socket.ok()) return WatchEnd::NoDisplay;
  if (!TrustedKeeper(socket.get(), options.owner)) return WatchEnd::Foreign;  // not a byte sent to it
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return WatchEnd::NoTerminal;
  termios raw = saved;
  ::cfmakeraw(&raw);
  gDisplayEnd = 0;
  DisplayCatchEnding({SIGTERM, SIGHUP, SIGINT});
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  const WatchEnd end = DisplayWatch(std::move(socket), options).Run();
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
  return end;
}

}  // namespace ce::host
