// The owner of one host descriptor: closed when the owner goes.
#pragma once

#include <utility>

namespace ce::host {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor held (if any) and holds fd.
  void Reset(int fd = -1);
  // Closes it now; false when the close reported an error (a write the disk refused).
  bool Close();

 private:
  int fd_ = -1;
};

}  // namespace ce::host
