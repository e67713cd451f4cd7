#include "Program.h"

#include <cstdio>
#include <cstdlib>

#include "BackupEngine.h"
#include "CommandLine.h"
#include "Log.h"
#include "MainDlg.h"
#include "ManagerConfig.h"
#include "OrvaUtils/IFileSystem.h"
#include "Startup.h"
#include "Templates.h"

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

int VestrumMain() {
  // A manager restarted with "-wait" gives the instance that started it time to end first.
  const bool wait = CommandLine().wait;
  if (wait) ce::Sleep(1000);
  SingleInstanceMutex mutex(L"OrvaVestrum.0");
  if (!WaitForFirstInstance(mutex, wait)) return 1;

  ConfigureLogging();
  LogText(kLogInfo, L"Init of Vestrum");
  RemoveInterruptedBackup();
  CommandLine commandLine;
  commandLine.wait = false;  // honoured above
  RegisterManagerTemplates();
  int result = 0;
  {
    CMainDlg dialog(commandLine);
    result = static_cast<int>(dialog.DoModal(ce::GetActiveWindow()));
    const bool backupRunning = dialog.OperationState() == PageHost::kBackupRunning;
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
