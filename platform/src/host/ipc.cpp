/*
 * Wraps the host's descriptor calls for talking between threads and processes: local
 * sequenced-packet sockets, packets that carry a descriptor, event and timer descriptors, FIFOs
 * and pipes, and one poll over many of them. Socket addresses come from MakeAddress, which falls
 * back to a /proc path through a descriptor of the folder when the full path is too long. That
 * folder descriptor has to stay open until bind or connect has used the address. Every descriptor
 * made here is close-on-exec.
 */
#include "host/ipc.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace ce::host {
namespace {

// A socket address for a file in dir; long panel paths go through a descriptor of the folder.
bool MakeAddress(const std::string& dir, const std::string& name, sockaddr_un& addr, Fd& dirFd) {
  addr = {};
  addr.sun_family = AF_UNIX;
  std::string path = dir + "/" + name;
  // The check uses >= so a terminating NUL still fits in sun_path, which was zeroed above.
  // Example: folder descriptor 7 and name "s" give "/proc/self/fd/7/s".
  if (path.size() >= sizeof addr.sun_path) {
    // dirFd belongs to the caller because the /proc path names this descriptor and only works
    // while it is open.
    dirFd.Reset(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.ok()) return false;
    path = "/proc/self/fd/" + std::to_string(dirFd.get()) + "/" + name;
    if (path.size() >= sizeof addr.sun_path) return false;
  }
  std::copy(path.begin(), path.end(), addr.sun_path);
  return true;
}

// One packet's parts for sendmsg and recvmsg, with room for one descriptor beside its bytes.
struct FdPacket {
  FdPacket(void* data, std::size_t size) : part{data, size} {
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
  }
  // message points at part and control inside this object, so a copy would point into the
  // original.
  FdPacket(const FdPacket&) = delete;
  FdPacket& operator=(const FdPacket&) = delete;

  iovec part;
  // The CMSG macros read this buffer as a cmsghdr, so it needs that alignment and room for exactly
  // one int.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
};

}  // namespace

int WaitReadable(Waiting* items, std::size_t count, int timeoutMs) {
  std::vector<pollfd> fds(count);
  // poll skips negative descriptors and leaves their revents at 0, so those items come back
  // neither readable nor closed.
  for (std::size_t i = 0; i < count; ++i) fds[i] = {items[i].fd, POLLIN, 0};
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  // An interrupted wait is reported like a time-out, and the out-flags are left as they were.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (std::size_t i = 0; i < count; ++i) {
    items[i].readable = (fds[i].revents & POLLIN) != 0;
    items[i].closed = (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }
  return n;
}

Fd ListenPackets(const std::string& dir, const std::string& name) {
  sockaddr_un addr;
  Fd dirFd;
  if (!MakeAddress(dir, name, addr, dirFd)) return Fd();
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  ::unlink((dir + "/" + name).c_str());  // left by an earlier process with this name
  if (!fd.ok() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 64) != 0)
    return Fd();
  ::chmod((dir + "/" + name).c_str(), 0600);
  return fd;
}

Fd AcceptPackets(int listener) { return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

Fd ConnectPackets(const std::string& dir, const std::string& name) {
  sockaddr_un addr;
  Fd dirFd;
  if (!MakeAddress(dir, name, addr, dirFd)) return Fd();
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  // If socket itself failed, the empty Fd is returned as it is.
  if (fd.ok() && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return Fd();
  return fd;
}

bool SendPacket(int fd, const void* packet, std::size_t size) {
  return ::send(fd, packet, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

long ReceivePacket(int fd, void* packet, std::size_t size) { return ::recv(fd, packet, size, 0); }

bool SendPacketWithFd(int fd, const void* packet, std::size_t size, int carried) {
  // iovec takes a non-const pointer, but sendmsg only reads the bytes.
  FdPacket parts(const_cast<void*>(packet), size);
  cmsghdr* header = CMSG_FIRSTHDR(&parts.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &carried, sizeof(int));
  // True only when the whole packet was sent. MSG_NOSIGNAL turns a gone peer into a failure
  // instead of SIGPIPE.
  return ::sendmsg(fd, &parts.message, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

long ReceivePacketWithFd(int fd, void* packet, std::size_t size, Fd& carried) {
  FdPacket parts(packet, size);
  msghdr& message = parts.message;
  // MSG_CMSG_CLOEXEC makes each received descriptor close-on-exec from the moment it arrives.
  const long n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
  if (n < 0) return n;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The number of ints in the header comes from cmsg_len without the header's own size.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received = -1;
      std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
      // Only the first descriptor is kept, and only if carried was empty on entry. If carried
      // already held one, every received descriptor is closed.
      if (!carried.ok()) carried.Reset(received);
      else ::close(received);  // more than the one asked for: not kept
    }
  }
  return n;
}

std::optional<unsigned> PeerUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // A short answer from the kernel counts as unknown.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer) return std::nullopt;
  return static_cast<unsigned>(peer.uid);
}

Event::Event(bool nonBlocking) : fd_(::eventfd(0, EFD_CLOEXEC | (nonBlocking ? EFD_NONBLOCK : 0))) {}

void Event::Signal() const {
  std::uint64_t one = 1;
  (void)!::write(fd_.get(), &one, sizeof one);
}

void Event::Drain() const {
  std::uint64_t value = 0;
  (void)!::read(fd_.get(), &value, sizeof value);
}

Fd Event::Duplicate() const { return Fd(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0)); }

Timer::Timer() : fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {}

void Timer::Arm(std::uint64_t ms) const {
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(ms / 1000);
  // Example: 1500 ms gives 1 s and 500000000 ns. An all-zero it_value disarms, and the interval
  // stays 0, so the timer fires once.
  due.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
  ::timerfd_settime(fd_.get(), 0, &due, nullptr);
}

bool Timer::TakeExpiry() const {
  std::uint64_t expirations = 0;
  // The descriptor is non-blocking, so before any expiry the read fails with EAGAIN and this
  // returns false. Reading also resets the expiry count.
  return ::read(fd_.get(), &expirations, sizeof expirations) == sizeof expirations && expirations;
}

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

Fd OpenFifoReader(const std::string& path) { return Fd(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)); }

Fd OpenFifoWriter(const std::string& path, bool* readerGone) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  // A non-blocking write-only open of a FIFO that has no reader fails with ENXIO.
  if (readerGone) *readerGone = !fd.ok() && errno == ENXIO;
  return fd;
}

bool WriteRecord(int fd, const void* data, std::size_t size) {
  // On a non-blocking pipe, a write no larger than PIPE_BUF either goes in whole or fails with
  // EAGAIN.
  return ::write(fd, data, size) == static_cast<ssize_t>(size);
}

long ReadRecord(int fd, void* data, std::size_t size) { return ::read(fd, data, size); }

bool MakePipe(Fd (&ends)[2]) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // Both ends are set only after pipe2 has succeeded.
  ends[0].Reset(fds[0]);
  ends[1].Reset(fds[1]);
  return true;
}

}  // namespace ce::host
