// Objects that WaitForSingleObject and WaitForMultipleObjects accept: events, mutexes, threads, and
// later processes and message queues. Each belongs to one Kernel; its wait state is read and changed
// only under that kernel's lock, and every change that may satisfy a waiter ends with Lock::Wake().
#pragma once

#include <cstdint>
#include <memory>

#include "internal.h"
#include "sync/kernel.h"

namespace ce::detail {

// Scratch that a wait keeps for each of its objects.
struct WaitSlot {
  std::uint64_t snapshot = 0;  // taken by BeginWait (events: the pulse sequence)
  // Set on the first evaluation and after every slice the waiter slept through: the time to look at
  // what the lock does not cover (an owner or a process that died).
  bool recheck = false;
};

enum class Acquired { kSignalled, kAbandoned };

class Waitable : public KernelObject {
 public:
  explicit Waitable(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) {}
  Kernel& kernel() const { return *kernel_; }
  const std::shared_ptr<Kernel>& kernelShared() const { return kernel_; }

  // All four are called with the kernel lock held, and must not take it again.
  virtual void BeginWait(WaitSlot&) {}
  virtual void EndWait(WaitSlot&) {}
  // Called again whenever the kernel wakes its sleepers and at least every 50 ms.
  virtual bool IsSignalled(WaitSlot& slot) = 0;
  // The wait is satisfied by this object: consume it (auto-reset, mutex ownership).
  virtual Acquired Acquire(WaitSlot&) { return Acquired::kSignalled; }

 private:
  std::shared_ptr<Kernel> kernel_;
};

// The longest a waiter sleeps before it evaluates its objects again.
constexpr std::uint64_t kWaitSliceMs = 50;

}  // namespace ce::detail
