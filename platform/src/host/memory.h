// Memory shared between the panel's processes: mapped files, the robust mutex that lives in them,
// and the futex word that sleepers wait on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace ce::host {

// A mapping of a file (or of anonymous memory), unmapped with its owner.
class Mapping {
 public:
  Mapping() = default;
  // The bytes [offset, offset + size) of an open file, shared with every process that maps it.
  static Mapping OfFile(int fd, std::size_t size, std::uint64_t offset = 0, bool writable = true);
  // Zeroed memory of this process (shared with nobody).
  static Mapping Anonymous(std::size_t size);
  Mapping(Mapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Mapping& operator=(Mapping&& other) noexcept;
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  bool ok() const { return data_ != nullptr; }
  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// A mutex that can live in shared memory. A holder that dies leaves it to the next locker, who
// takes it as it is (the state it guards must stay usable after any one store).
struct SharedMutex {
  alignas(8) unsigned char storage[40];
};
void InitMutex(SharedMutex& mutex, bool betweenProcesses);
void LockMutex(SharedMutex& mutex);
void UnlockMutex(SharedMutex& mutex);

// Sleeps while *word equals seen, at most ms; false when the time ran out.
bool FutexWait(std::uint32_t* word, std::uint32_t seen, std::uint64_t ms);
void FutexWakeAll(std::uint32_t* word);

}  // namespace ce::host
