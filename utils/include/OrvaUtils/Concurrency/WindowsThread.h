#pragma once

#include "OrvaUtils/Concurrency/ISystem.h"
#include "ce/handle.h"

namespace OrvaUtils::Concurrency {

// Thread entry: runs the runnable given as parameter and ends the thread (0; 1 when Run threw).
ce::DWORD ThreadTrampoline(void* runnable);

class WindowsThread : public IThread {
 public:
  WindowsThread() = default;
  ~WindowsThread() override = default;
  WindowsThread(const WindowsThread&) = delete;
  WindowsThread& operator=(const WindowsThread&) = delete;

  // Starts once; a second call starts nothing and answers null.
  ce::HANDLE Start(IRunnable* runnable) override;
  void Stop(void* argument) override;

 private:
  ce::UniqueHandle thread_;
  ce::DWORD threadId_ = 0;
  IRunnable* runnable_ = nullptr;
};

}  // namespace OrvaUtils::Concurrency
