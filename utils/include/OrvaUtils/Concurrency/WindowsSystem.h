// The concurrency layer on the platform's calls.
#pragma once

#include <mutex>

#include "OrvaUtils/Concurrency/ISystem.h"

namespace OrvaUtils::Concurrency {

class WindowsSystem : public ISystem {
 public:
  std::uint64_t GetTickCount64() override;
  void Sleep(ce::DWORD milliseconds) override;
  std::unique_ptr<ICriticalSection> CreateCriticalSection() override;
  std::unique_ptr<IEvent> CreateEvent() override;
  std::unique_ptr<IProcess> CreateProcess(const std::wstring& path, const std::wstring& arguments,
                                          const std::map<std::wstring, std::wstring>& values) override;
  std::unique_ptr<IThread> CreateThread() override;

 private:
  // Wrap state of the 64-bit tick; read and updated as one step.
  std::mutex tickLock_;
  bool tickStarted_ = false;
  ce::DWORD lastTick_ = 0;
  std::uint32_t tickHigh_ = 0;
};

}  // namespace OrvaUtils::Concurrency
