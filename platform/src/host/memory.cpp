/*
 * Provides shared memory mappings, a robust pthread mutex kept in the opaque SharedMutex storage,
 * and futex wait and wake on a 32-bit word. Each Mapping owns its range and unmaps it when
 * replaced or destroyed. Both mapping kinds are MAP_SHARED, so a mutex or futex word placed in one
 * can be used across fork or by every process that maps the file.
 */
#include "host/memory.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>

namespace ce::host {

// These checks make sure SharedMutex::storage is big enough for the pthread mutex that Raw
// reinterprets it as.
static_assert(sizeof(pthread_mutex_t) <= sizeof(SharedMutex::storage));
static_assert(alignof(pthread_mutex_t) <= alignof(SharedMutex));

Mapping Mapping::OfFile(int fd, std::size_t size, std::uint64_t offset, bool writable) {
  void* data = ::mmap(nullptr, size, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd, static_cast<off_t>(offset));
  return data == MAP_FAILED ? Mapping() : Mapping(data, size);
}

Mapping Mapping::Anonymous(std::size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return data == MAP_FAILED ? Mapping() : Mapping(data, size);
}

Mapping& Mapping::operator=(Mapping&& other) noexcept {
  if (this != &other) {
    // The range this Mapping already holds is unmapped before it takes the other's.
    if (data_) ::munmap(data_, size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

Mapping::~Mapping() {
  if (data_) ::munmap(data_, size_);
}

namespace {
pthread_mutex_t* Raw(SharedMutex& mutex) { return reinterpret_cast<pthread_mutex_t*>(mutex.storage); }
}  // namespace

void InitMutex(SharedMutex& mutex, bool betweenProcesses) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  if (betweenProcesses) pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  // With a robust mutex, if the holder dies, the next locker gets EOWNERDEAD instead of waiting
  // forever.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(Raw(mutex), &attr);
  pthread_mutexattr_destroy(&attr);
}

void LockMutex(SharedMutex& mutex) {
  // The lock is marked consistent so later lockers can use it. Data it guards may have been left
  // half-updated by the process that died.
  if (pthread_mutex_lock(Raw(mutex)) == EOWNERDEAD) pthread_mutex_consistent(Raw(mutex));
}

void UnlockMutex(SharedMutex& mutex) { pthread_mutex_unlock(Raw(mutex)); }

bool FutexWait(std::uint32_t* word, std::uint32_t seen, std::uint64_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1'000'000)};
  long r = ::syscall(SYS_futex, word, FUTEX_WAIT, seen, &ts, nullptr, 0);
  // Returns false only on a time-out. A wake, an interruption, or a word that no longer equals
  // seen (EAGAIN) all return true, so callers must check the word again.
  return !(r != 0 && errno == ETIMEDOUT);
}

// INT_MAX wakes every waiter on the word.
void FutexWakeAll(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

}  // namespace ce::host
