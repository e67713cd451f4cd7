// Start and end of the manager: the single-instance guard, the logger, the hand-overs to the
// installed copy and to the resident helper.
#pragma once

#include <cstdint>
#include <string>

#include "ce/ce.h"

class SingleInstanceMutex {
 public:
  explicit SingleInstanceMutex(const std::wstring& name);
  // Releases the mutex; the handle stays open until the process ends.
  ~SingleInstanceMutex();
  SingleInstanceMutex(const SingleInstanceMutex&) = delete;
  SingleInstanceMutex& operator=(const SingleInstanceMutex&) = delete;

  bool IsFirstInstance() const { return first_; }
  // Closes a handle that only found another instance's mutex, and tries again.
  bool Retry();

 private:
  void Create();
  std::wstring name_;
  ce::UniqueHandle handle_;
  bool first_ = false;
};

// A manager restarted with "-wait" gives the instance that started it time to end: up to 40 more
// tries, 250 ms apart. True when this is the first instance.
bool WaitForFirstInstance(SingleInstanceMutex& mutex, bool wait);

std::int32_t ClampLogLevel(std::int32_t level);
void ConfigureLogging();
std::wstring GetModulePath();
bool IsRunningFromInstallPath(const std::wstring& modulePath);
bool RestartFromInstallPath();
void StartHelper();
