// The window library's lock: an interface, its implementation over one platform critical section,
// and a scoped guard for the locked regions.
#pragma once

#include <memory>

#include "ce/sync.h"

namespace wendix {

class ICriticalSection {
 public:
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual ~ICriticalSection() = default;
};

class WindowsCriticalSection : public ICriticalSection {
 public:
  WindowsCriticalSection();
  ~WindowsCriticalSection() override;
  WindowsCriticalSection(const WindowsCriticalSection&) = delete;
  WindowsCriticalSection& operator=(const WindowsCriticalSection&) = delete;

  void Enter() override;
  void Leave() override;

 private:
  ce::CRITICAL_SECTION section_{};
};

// A new lock, owned by the caller.
std::unique_ptr<ICriticalSection> CreateCriticalSection();

// Enters at construction, leaves at destruction.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(ICriticalSection& section) : section_(section) { section_.Enter(); }
  ~CriticalSectionGuard() { section_.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  ICriticalSection& section_;
};

}  // namespace wendix
