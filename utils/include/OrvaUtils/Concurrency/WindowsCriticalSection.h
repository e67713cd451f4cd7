/*
 * Implements ICriticalSection on one platform CRITICAL_SECTION held inside the object; copy and
 * assignment are deleted, so each section belongs to exactly one object.
 */
#pragma once

#include "OrvaUtils/Concurrency/ISystem.h"
#include "ce/sync.h"

namespace OrvaUtils::Concurrency {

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

}  // namespace OrvaUtils::Concurrency
