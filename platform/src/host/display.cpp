#include "host/display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/ipc.h"
#include "host/process.h"

namespace ce::host {
namespace {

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

// An open-file-description lock on the whole file: it goes with the descriptor (the process's end).
bool DisplayLockWhole(int fd, short type, bool test) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  if (test) {
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
    return lock.l_type == F_UNLCK;
  }
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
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

struct DisplayWatcher {
  Fd fd;
  bool greeted = false;
};

}  // namespace

bool TerminalSize(int fd, int& rows, int& cols) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  cols = size.ws_col;
  return true;
}

int RunDisplayKeeper(const std::string& dir) {
  ::mkdir(dir.c_str(), 0700);
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.ok() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    std::perror("display: no pseudo-terminal");
    return 1;
  }
  char name[256];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return 1;
  // The keeper holds the other end too: with no program on it the screen still reads (no hang-up),
  // and keys typed then are dropped by the next program that takes it.
  Fd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.ok()) return 1;
  termios modes{};
  if (::tcgetattr(slave.get(), &modes) == 0) {
    ::cfmakeraw(&modes);  // no echo of keys typed while nothing is shown
    ::tcsetattr(slave.get(), TCSANOW, &modes);
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ::ioctl(master.get(), TIOCSWINSZ, &size);
  ::fcntl(master.get(), F_SETFL, ::fcntl(master.get(), F_GETFL) | O_NONBLOCK);
  Fd listener = ListenPackets(dir, "sock");
  if (!listener.ok()) {
    std::perror("display: no socket");
    return 1;
  }
  const auto stat = ProcessStat(Pid());
  const std::string self = std::to_string(Pid()) + " " + std::to_string(stat ? stat->start : 0) + "\n";
  if (!DisplayWriteSmall(dir + "/tty", std::string(name) + "\n") || !DisplayWriteSmall(dir + "/pid", self)) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  DisplayCatchEnding({SIGTERM, SIGHUP, SIGINT});

  std::vector<DisplayWatcher> watchers;
  std::vector<char> buffer(65536);
  while (!gDisplayEnd) {
    // A boot that emptied run/ without ending this keeper leaves it nothing to keep.
    if (DisplayReadSmall(dir + "/pid") != self) break;
    std::vector<pollfd> fds{{master.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
    for (auto& w : watchers) fds.push_back({w.fd.get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 1000) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      ssize_t n = ::read(master.get(), buffer.data(), 4096);
      for (auto& w : watchers)
        if (n > 0 && w.greeted &&
            ::send(w.fd.get(), buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT) < 0)
          w.fd.Reset();  // a watcher that does not keep up is let go
    }
    if (fds[1].revents & POLLIN) {
      Fd fd = AcceptPackets(listener.get());
      if (fd.ok()) watchers.push_back({std::move(fd), false});
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      DisplayWatcher& w = watchers[i - 2];
      if (!w.fd.ok() || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      long n = ReceivePacket(w.fd.get(), buffer.data(), buffer.size());
      if (n <= 0) {
        w.fd.Reset();
        continue;
      }
      if (w.greeted) {
        if (::write(master.get(), buffer.data(), static_cast<std::size_t>(n)) < 0) {
          // nobody reads the keys now: dropped
        }
        continue;
      }
      w.greeted = true;
      int rows = 0, cols = 0;
      if (std::sscanf(std::string(buffer.data(), static_cast<std::size_t>(n)).c_str(), "%d %d", &rows, &cols) == 2 &&
          rows > 0 && cols > 0 && rows < 1000 && cols < 1000) {
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(cols);
        ::ioctl(master.get(), TIOCSWINSZ, &size);
      }
      std::string hello = "\033[H\033[2J";
      if (!DisplayInUse(dir)) hello += "(nothing on the panel's screen now)\r\n";
      SendPacket(w.fd.get(), hello.data(), hello.size());
      char repaint = '\x0c';
      if (::write(master.get(), &repaint, 1) < 0) {
        // nobody reads the keys now: the next program draws everything anyway
      }
    }
    std::erase_if(watchers, [](const DisplayWatcher& w) { return !w.fd.ok(); });
  }
  // Gone before the watchers see the end, so that none takes it for a screen still there.
  if (DisplayReadSmall(dir + "/pid") == self) {
    ::unlink((dir + "/sock").c_str());
    ::unlink((dir + "/pid").c_str());
  }
  watchers.clear();
  return 0;
}

bool TakeDisplay(const std::string& dir) {
  Fd lock(::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock.ok() || !DisplayLockWhole(lock.get(), F_WRLCK, false)) return false;
  std::string name = DisplayReadSmall(dir + "/tty");
  while (!name.empty() && name.back() == '\n') name.pop_back();
  if (name.empty()) return false;
  Fd tty(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty.ok() || !::isatty(tty.get())) return false;
  // Watchers are terminals of any kind; the program draws for the common one they all understand.
  // Lines drawn as UTF-8 characters, not in the terminal's line-drawing set, which a watcher that
  // attaches later has not been switched to.
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("NCURSES_NO_UTF8_ACS", "1", 1);
  ::tcflush(tty.get(), TCIFLUSH);  // keys typed before this program showed anything are not its own
  if (::dup2(tty.get(), STDIN_FILENO) < 0 || ::dup2(tty.get(), STDOUT_FILENO) < 0) return false;
  lock.release();  // held for the rest of this process
  return true;
}

bool DisplayInUse(const std::string& dir) {
  Fd lock(::open((dir + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  return lock.ok() && !DisplayLockWhole(lock.get(), F_WRLCK, true);
}

WatchEnd WatchDisplay(const std::string& dir, char detachKey) {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return WatchEnd::NoTerminal;
  Fd socket = ConnectPackets(dir, "sock");
  if (!socket.ok()) return WatchEnd::NoDisplay;
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return WatchEnd::NoTerminal;
  termios raw = saved;
  ::cfmakeraw(&raw);
  gDisplayEnd = 0;
  DisplayCatchEnding({SIGTERM, SIGHUP, SIGINT});
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  int rows = 25, cols = 80;
  TerminalSize(STDOUT_FILENO, rows, cols);
  const std::string hello = std::to_string(rows) + " " + std::to_string(cols);
  WatchEnd end = WatchEnd::Gone;
  if (SendPacket(socket.get(), hello.data(), hello.size())) {
    std::vector<char> buffer(65536);
    while (true) {
      if (gDisplayEnd) {
        end = WatchEnd::Interrupted;
        break;
      }
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {socket.get(), POLLIN, 0}};
      if (::poll(fds, 2, 1000) <= 0) continue;
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        long n = ReceivePacket(socket.get(), buffer.data(), buffer.size());
        if (n <= 0) break;
        DisplayWriteAll(STDOUT_FILENO, buffer.data(), static_cast<std::size_t>(n));
      }
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::read(STDIN_FILENO, buffer.data(), 4096);
        if (n <= 0) {
          end = WatchEnd::Detached;  // the terminal went away
          break;
        }
        const char* key = static_cast<const char*>(std::memchr(buffer.data(), detachKey, static_cast<std::size_t>(n)));
        const std::size_t keys = key ? static_cast<std::size_t>(key - buffer.data()) : static_cast<std::size_t>(n);
        if (keys > 0 && !SendPacket(socket.get(), buffer.data(), keys)) break;
        if (key) {
          end = WatchEnd::Detached;
          break;
        }
      }
    }
  }
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
  return end;
}

}  // namespace ce::host
