#include "Startup.h"

#include "BackupDlg.h"
#include "CommandLine.h"
#include "FixedPaths.h"
#include "Log.h"
#include "MainDlg.h"
#include "ManagerConfig.h"
#include "OrvaUtils/Concurrency/ISystem.h"
#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "Templates.h"

SingleInstanceMutex::SingleInstanceMutex(const std::wstring& name) : name_(name) { Create(); }

void SingleInstanceMutex::Create() {
  handle_.reset(ce::CreateMutexW(nullptr, ce::FALSE, name_.c_str()));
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

namespace {

bool HasWaitArgument() {
  CommandLine line;
  return line.wait;
}

// The process ends while a backup still writes: its partial file must not stay behind as if it
// were a repository, and the writer must not meet a process that is tearing itself down.
void AbandonRunningBackup(CMainDlg& dialog) {
  const std::wstring partial = dialog.BackupPage().ComponentsDlg().RunningPartialPath();
  if (partial.empty()) return;
  LogText(kLogInfo, L"Quit while a backup runs; the partial file " + partial + L" is removed");
  auto& fs = *OrvaUtils::IO::IFileSystem::Instance();
  std::wstring aside;
  if (fs.DeleteOrRename(aside, partial) && !aside.empty()) {
    std::wstring directory;
    fs.GetDirectoryName(directory, aside);
    ManagerConfig::Instance().AddCleanupDirectory(directory);  // the helper removes it at its next start
  }
}

}  // namespace

int VestrumMain() {
  // A manager restarted with "-wait" gives the instance that started it time to end first.
  const bool wait = HasWaitArgument();
  if (wait) ce::Sleep(1000);
  SingleInstanceMutex mutex(L"OrvaVestrum.0");
  for (int attempt = 0; wait && !mutex.IsFirstInstance() && attempt < 40; ++attempt) {
    ce::Sleep(250);
    mutex.Retry();
  }
  if (!mutex.IsFirstInstance()) return 1;

  ConfigureLogging();
  LogText(kLogInfo, L"Init of Vestrum");
  CommandLine commandLine;
  commandLine.wait = false;  // honoured above
  RegisterManagerTemplates();
  int result = 0;
  bool backupRunning = false;
  {
    CMainDlg dialog(commandLine);
    result = static_cast<int>(dialog.DoModal(ce::GetActiveWindow()));
    backupRunning = dialog.OperationState() == CMainDlg::kBackupRunning;
    if (backupRunning) AbandonRunningBackup(dialog);
    LogText(kLogInfo, L"Exit of Vestrum");
    if (backupRunning) {
      // The worker thread still uses the page's backup manager: save what must be saved and end
      // the process here, as the panel would, without tearing anything down under it.
      if (ManagerConfig::Instance().IsChanged()) ManagerConfig::Instance().Save();
      std::fflush(nullptr);
      std::quick_exit(result);
    }
  }
  return result;
}
