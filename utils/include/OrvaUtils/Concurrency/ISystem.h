// The concurrency layer: one process-wide factory and clock (ISystem) and the small objects it makes.
// No operation throws; failures come back as the platform's results.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ce/types.h"

namespace OrvaUtils::Concurrency {

class ICriticalSection {
 public:
  virtual void Enter() = 0;
  virtual void Leave() = 0;
  virtual ~ICriticalSection() = default;
};

// A manual-reset event, not signalled at creation.
class IEvent {
 public:
  // WAIT_OBJECT_0 (0) when signalled, WAIT_TIMEOUT (258) after the limit, WAIT_FAILED otherwise.
  virtual ce::DWORD Wait(ce::DWORD milliseconds) = 0;
  virtual ce::DWORD Wait() = 0;
  virtual bool Set() = 0;
  virtual bool Reset() = 0;
  virtual ~IEvent() = default;
};

// A program to start. Its handles live until the object goes; destroying it never ends the process.
class IProcess {
 public:
  virtual bool Start() = 0;
  // Null before a successful start.
  virtual ce::HANDLE GetHandle() const = 0;
  // 259 while the process runs; 0 when there is no process.
  virtual ce::DWORD GetExitCode() const = 0;
  // The text given for name at creation; false (text untouched) when there is none.
  virtual bool Lookup(std::wstring& text, const std::wstring& name) const = 0;
  virtual ~IProcess() = default;
};

// Implemented by the user of a thread.
class IRunnable {
 public:
  virtual void Run() = 0;
  // Asks Run to return soon; called from another thread.
  virtual void Stop(void* argument) = 0;
  virtual ~IRunnable() = default;
};

class IThread {
 public:
  // Starts a thread running runnable->Run (the runnable is not owned and must outlive the thread).
  // The thread handle, or null when no thread was started.
  virtual ce::HANDLE Start(IRunnable* runnable) = 0;
  // runnable->Stop(argument), then waits without limit for the thread to end.
  virtual void Stop(void* argument) = 0;
  // Closes the handle; a thread that was not stopped keeps running.
  virtual ~IThread() = default;
};

class ISystem {
 public:
  // The process-wide system, created on first use and destroyed at exit. Replace() installs another
  // one (tests); nullptr goes back to the default; the previous replacement is returned.
  static ISystem* Instance();
  static ISystem* Replace(ISystem* replacement);
  static std::unique_ptr<ISystem> Create();

  // Milliseconds since the panel started, 64-bit: wraps of the 32-bit tick are counted as long as
  // the counter is read at least once per wrap (49.7 days).
  virtual std::uint64_t GetTickCount64() = 0;
  virtual void Sleep(ce::DWORD milliseconds) = 0;
  virtual std::unique_ptr<ICriticalSection> CreateCriticalSection() = 0;
  virtual std::unique_ptr<IEvent> CreateEvent() = 0;
  // Not started yet. path may be empty (the program then comes from the arguments); the map is only
  // kept for Lookup, the process does not see it.
  virtual std::unique_ptr<IProcess> CreateProcess(const std::wstring& path, const std::wstring& arguments,
                                                  const std::map<std::wstring, std::wstring>& values) = 0;
  virtual std::unique_ptr<IThread> CreateThread() = 0;
  virtual ~ISystem() = default;
};

}  // namespace OrvaUtils::Concurrency
