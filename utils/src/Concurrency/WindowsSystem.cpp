/*
 * Supplies the platform-backed ISystem: factories that return a new critical section, event,
 * process or thread on each call, plus Sleep and a 64-bit tick count. Instance returns the object
 * set through Replace when there is one. Otherwise it returns a WindowsSystem built on the first
 * call and kept until program exit. Replace does not take ownership and returns the previous
 * replacement; passing null goes back to the default.
 */
#include "OrvaUtils/Concurrency/WindowsSystem.h"

#include <atomic>

#include "OrvaUtils/Concurrency/WindowsCriticalSection.h"
#include "OrvaUtils/Concurrency/WindowsEvent.h"
#include "OrvaUtils/Concurrency/WindowsProcess.h"
#include "OrvaUtils/Concurrency/WindowsThread.h"
#include "ce/time.h"

namespace OrvaUtils::Concurrency {

namespace {
std::atomic<ISystem*> g_replacement{nullptr};
}  // namespace

ISystem* ISystem::Instance() {
  if (ISystem* replacement = g_replacement.load()) return replacement;
  static const std::unique_ptr<ISystem> instance = Create();
  return instance.get();
}

ISystem* ISystem::Replace(ISystem* replacement) { return g_replacement.exchange(replacement); }

std::unique_ptr<ISystem> ISystem::Create() { return std::make_unique<WindowsSystem>(); }

// Extends the 32-bit tick count by counting wraparounds under a lock. A reading lower than the
// previous one adds one to the high part: last 0xFFFFFF00 and now 0x10 give 0x1'00000010. Only one
// wrap between two calls can be counted. The first call seeds lastTick_, so it never counts a
// wrap.
std::uint64_t WindowsSystem::GetTickCount64() {
  std::lock_guard<std::mutex> lock(tickLock_);
  if (!tickStarted_) {
    lastTick_ = ce::GetTickCount();
    tickStarted_ = true;
  }
  ce::DWORD now = ce::GetTickCount();
  if (lastTick_ > now) ++tickHigh_;
  lastTick_ = now;
  return (static_cast<std::uint64_t>(tickHigh_) << 32) | now;
}

void WindowsSystem::Sleep(ce::DWORD milliseconds) { ce::Sleep(milliseconds); }

std::unique_ptr<ICriticalSection> WindowsSystem::CreateCriticalSection() {
  return std::make_unique<WindowsCriticalSection>();
}

std::unique_ptr<IEvent> WindowsSystem::CreateEvent() { return std::make_unique<WindowsEvent>(); }

std::unique_ptr<IProcess> WindowsSystem::CreateProcess(const std::wstring& path, const std::wstring& arguments,
                                                       const std::map<std::wstring, std::wstring>& values) {
  return std::make_unique<WindowsProcess>(path, arguments, values);
}

std::unique_ptr<IThread> WindowsSystem::CreateThread() { return std::make_unique<WindowsThread>(); }

}  // namespace OrvaUtils::Concurrency
