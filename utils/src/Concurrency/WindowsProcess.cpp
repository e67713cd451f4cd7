/*
 * Launches one process from a path and an argument text, and keeps a name-to-text map that Lookup
 * answers from, whether or not the process runs. Start succeeds once: a second call, or a failed
 * launch, returns false. On success it keeps the process and thread handles. GetExitCode returns 0
 * when nothing was started or the query fails, which looks the same as a real exit code of 0.
 */
#include "OrvaUtils/Concurrency/WindowsProcess.h"

#include <vector>

#include "ce/process.h"

namespace OrvaUtils::Concurrency {

WindowsProcess::WindowsProcess(std::wstring path, std::wstring arguments, std::map<std::wstring, std::wstring> values)
    : path_(std::move(path)), arguments_(std::move(arguments)), values_(std::move(values)) {}

bool WindowsProcess::Start() {
  if (process_) return false;
  // CreateProcessW may write into the command line, so it gets its own NUL-terminated copy.
  std::vector<wchar_t> commandLine(arguments_.begin(), arguments_.end());
  commandLine.push_back(L'\0');
  ce::STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  ce::PROCESS_INFORMATION info{};
  // An empty path passes null so the program is taken from the command line; an empty argument
  // text passes null instead of an empty buffer.
  if (!ce::CreateProcessW(path_.empty() ? nullptr : path_.c_str(), arguments_.empty() ? nullptr : commandLine.data(),
                          nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  process_.reset(info.hProcess);
  thread_.reset(info.hThread);
  return true;
}

ce::DWORD WindowsProcess::GetExitCode() const {
  if (!process_) return 0;
  ce::DWORD code = 0;
  if (!ce::GetExitCodeProcess(process_.get(), &code)) return 0;
  return code;
}

bool WindowsProcess::Lookup(std::wstring& text, const std::wstring& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  text = it->second;
  return true;
}

}  // namespace OrvaUtils::Concurrency
