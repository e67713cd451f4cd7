#include "RunProcessCommand.h"

#include "HelperLog.h"
#include "OrvaUtils/Concurrency/ISystem.h"
#include "XmlConfiguration.h"
#include "ce/process.h"
#include "ce/sync.h"

void RunProcessCommand::Parse(const tinyxml2::XMLElement& element) {
  filePath_ = ConfigurationAttribute(element, "FilePath");
  arguments_ = ConfigurationAttribute(element, "Arguments");
  const std::wstring wait = ConfigurationAttribute(element, "WaitCompletion");
  if (wait != L"0" && wait != L"1") throw ConfigurationException(L"Invalid WaitCompletion attribute");
  wait_ = wait == L"1";
  // Without a path the platform would take the program from the arguments' first word: program and
  // arguments stay apart.
  if (filePath_.empty()) throw ConfigurationException(L"Invalid FilePath attribute");
}

void RunProcessCommand::Execute(ce::HANDLE cancel) {
  // Each command leaves its start and its outcome in the log: nothing shows on the panel's screen.
  const std::wstring what = filePath_ + (arguments_.empty() ? L"" : L" " + arguments_);
  auto process = OrvaUtils::Concurrency::ISystem::Instance()->CreateProcess(filePath_, arguments_, {});
  if (!process->Start()) {
    const ce::DWORD error = ce::GetLastError();
    LogText(kLogInfo, L"RunProcess;cannot start;" + what + L";error " + std::to_wstring(error));
    return;
  }
  LogText(kLogInfo, L"RunProcess;started;" + what);
  if (!wait_) return;
  // Waits for the program to end, or for the helper to stop.
  const ce::HANDLE handles[] = {process->GetHandle(), cancel};
  if (ce::WaitForMultipleObjects(cancel != nullptr ? 2 : 1, handles, ce::FALSE, ce::INFINITE) != ce::WAIT_OBJECT_0) {
    LogText(kLogInfo, L"RunProcess;not waited for, the helper ends;" + what);
    return;
  }
  ce::DWORD code = 0;
  if (ce::GetExitCodeProcess(process->GetHandle(), &code))
    LogText(kLogInfo, L"RunProcess;ended;" + what + L";exit code " + std::to_wstring(code));
  else
    LogText(kLogInfo, L"RunProcess;ended;" + what);
}
