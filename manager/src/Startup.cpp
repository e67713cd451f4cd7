/*
 * Guards against a second manager with a named mutex, sets up the file logger from the manager's
 * settings, and starts the installed manager or the resident helper as new processes. A copy
 * started with "-wait" polls the mutex until the instance that started it has let it go.
 */
#include "Startup.h"

#include "FixedPaths.h"
#include "Log.h"
#include "ManagerConfig.h"
#include "OrvaUtils/Concurrency/ISystem.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"

SingleInstanceMutex::SingleInstanceMutex(const std::wstring& name) : name_(name) { Create(); }

void SingleInstanceMutex::Create() {
  handle_.reset(ce::CreateMutexW(nullptr, ce::FALSE, name_.c_str()));
  // The mutex counts as ours only when the create succeeded and did not open an existing one.
  first_ = handle_ && ce::GetLastError() != ce::ERROR_ALREADY_EXISTS;
}

bool SingleInstanceMutex::Retry() {
  if (first_) return true;
  // Our handle would keep the other instance's mutex alive after it ends.
  handle_.reset();
  Create();
  return first_;
}

SingleInstanceMutex::~SingleInstanceMutex() {
  if (handle_) ce::ReleaseMutex(handle_.get());
}

// Levels 0 to 4 pass; any other, such as -1 or 7, becomes 3.
std::int32_t ClampLogLevel(std::int32_t level) { return level >= 0 && level <= 4 ? level : 3; }

void ConfigureLogging() {
  Logger& logger = Logger::Instance();
  logger.consoleOutput = false;
  logger.debuggerOutput = false;
  logger.fileOutput = true;
  logger.baseName = L"vestrum_log";
  logger.maxFileCount = 2;
  logger.maxFileSize = 102400;
  logger.level = ClampLogLevel(ManagerConfig::Instance().GetLogLevel());
}

std::wstring GetModulePath() {
  wchar_t path[ce::MAX_PATH + 1] = {0};
  ce::DWORD length = ce::GetModuleFileNameW(nullptr, path, ce::MAX_PATH);
  // The length is capped at MAX_PATH, so a truncated name gives at most MAX_PATH characters.
  return std::wstring(path, length < ce::MAX_PATH ? length : ce::MAX_PATH);
}

bool IsRunningFromInstallPath(const std::wstring& modulePath) {
  return OrvaUtils::EqualsNoCase(modulePath, GetManagerExePath());
}

bool RestartFromInstallPath() {
  LogText(kLogInfo, L"Restarting from the right path");
  auto process = OrvaUtils::Concurrency::ISystem::Instance()->CreateProcess(GetManagerExePath(), L"-wait", {});
  if (process->Start()) return true;
  LogText(kLogInfo, L"Cannot start default manager");
  return false;
}

void StartHelper() {
  LogText(kLogInfo, L"Start helper");
  auto process = OrvaUtils::Concurrency::ISystem::Instance()->CreateProcess(GetHelperExePath(), L"", {});
  if (!process->Start()) LogText(kLogInfo, std::wstring(L"Cannot start helper from path ") + GetHelperExePath());
}

bool WaitForFirstInstance(SingleInstanceMutex& mutex, bool wait) {
  // Without wait only the constructor's try counts; with it the loop sleeps and retries up to 40
  // times, about ten seconds, and stops as soon as the mutex is ours.
  for (int attempt = 0; wait && !mutex.IsFirstInstance() && attempt < 40; ++attempt) {
    ce::Sleep(250);
    mutex.Retry();
  }
  return mutex.IsFirstInstance();
}
