// Descriptors that carry messages and wake-ups between threads and processes: packet sockets in a
// panel folder, FIFOs, event and timer descriptors, and waiting on several of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fd.h"

namespace ce::host {

// ---- Waiting ------------------------------------------------------------------------------------
struct Waiting {
  int fd = -1;             // ignored when negative
  bool readable = false;   // out: data (or an end) to read
  bool closed = false;     // out: hang-up or error
};
// Waits until one of the descriptors is readable or closed, at most timeoutMs (-1: no limit).
// The number that are, 0 on time-out or interruption, -1 on an error.
int WaitReadable(Waiting* items, std::size_t count, int timeoutMs);

// ---- Packet sockets (local, SOCK_SEQPACKET) ------------------------------------------------------
// A listening socket dir/name (a file left by an earlier process is replaced; mode 0600). Long
// folder paths are reached through a descriptor of the folder.
Fd ListenPackets(const std::string& dir, const std::string& name);
Fd AcceptPackets(int listener);
Fd ConnectPackets(const std::string& dir, const std::string& name);
// One packet, whole; false when the peer is gone.
bool SendPacket(int fd, const void* packet, std::size_t size);
// The bytes of one packet; 0 when the peer closed, -1 on an error (errno).
long ReceivePacket(int fd, void* packet, std::size_t size);
// One packet that carries a descriptor of this process to the peer, which gets its own copy.
bool SendPacketWithFd(int fd, const void* packet, std::size_t size, int carried);
// One packet and the descriptor it carries (closed on exec), when it carries one.
long ReceivePacketWithFd(int fd, void* packet, std::size_t size, Fd& carried);
// The host user of the process at the other end of a connected socket (the one that listened, seen
// from the one that connected), as the kernel vouches for it; none when it cannot tell.
std::optional<unsigned> PeerUser(int fd);

// ---- Wake-ups ------------------------------------------------------------------------------------
// An event descriptor: readable once signalled until drained.
class Event {
 public:
  explicit Event(bool nonBlocking = true);
  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  void Signal() const;
  void Drain() const;
  // A second descriptor of the same event (for a thread that closes its own).
  Fd Duplicate() const;

 private:
  Fd fd_;
};

// A timer descriptor on the host's monotonic clock: readable once it expired.
class Timer {
 public:
  Timer();
  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  // Expires once, ms from now (0 disarms it).
  void Arm(std::uint64_t ms) const;
  // True when it expired since the last call.
  bool TakeExpiry() const;

 private:
  Fd fd_;
};

// ---- FIFOs and pipes -----------------------------------------------------------------------------
bool MakeFifo(const std::string& path);  // mode 0600
// The reading side, opened for reading and writing so it never reports an end while writers come
// and go; non-blocking.
Fd OpenFifoReader(const std::string& path);
// The writing side, non-blocking; readerGone tells a FIFO nobody reads any more.
Fd OpenFifoWriter(const std::string& path, bool* readerGone);
// Writes one record whole (below the pipe's atomic size), or nothing when the pipe is full.
bool WriteRecord(int fd, const void* data, std::size_t size);
long ReadRecord(int fd, void* data, std::size_t size);
// A pipe: [0] reads, [1] writes.
bool MakePipe(Fd (&ends)[2]);

}  // namespace ce::host
