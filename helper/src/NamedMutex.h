// The helper's single-instance guard: a named mutex, created not owned, whose existence tells that
// a helper runs.
#pragma once

#include <string>

#include "ce/handle.h"

class NamedMutex {
 public:
  explicit NamedMutex(const std::wstring& name);
  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // This process made the mutex (no other instance holds it).
  bool Acquired() const { return acquired_; }
  // Lets the name go, so that an instance started next can acquire it; later calls do nothing.
  void Release();

 private:
  ce::UniqueHandle handle_;
  bool acquired_ = false;
};
