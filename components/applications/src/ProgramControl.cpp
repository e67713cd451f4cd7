#include "ProgramControl.h"

#include <cwchar>
#include <optional>

#include "OrvaUtils/ProcessUtils.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ce/process.h"
#include "ce/sync.h"
#include "ce/time.h"

namespace repository::applications {

namespace {

std::wstring ExeFileOf(const ce::PROCESSENTRY32W& record) {
  return std::wstring(record.szExeFile, wcsnlen(record.szExeFile, ce::MAX_PATH));
}

// The first process of the name; with `endable`, this process is passed over.
class ProgramFinder : public OrvaUtils::ProcessVisitor {
 public:
  ProgramFinder(const std::wstring& name, bool endable) : name_(name), endable_(endable) {}
  bool Visit(const ce::PROCESSENTRY32W& record) override {
    if (!OrvaUtils::EqualsNoCase(ExeFileOf(record), name_)) return true;
    if (endable_ && record.th32ProcessID == ce::GetCurrentProcessId()) return true;
    found_ = record.th32ProcessID;
    return false;
  }
  std::optional<ce::DWORD> Found() const { return found_; }

 private:
  const std::wstring& name_;
  bool endable_;
  std::optional<ce::DWORD> found_;
};

std::optional<ce::DWORD> FindProgram(const std::wstring& exeName, bool endable) {
  if (exeName.empty()) return std::nullopt;
  ProgramFinder finder(exeName, endable);
  ce::PROCESSENTRY32W record;
  OrvaUtils::VisitProcesses(finder, record);
  return finder.Found();
}

// A process this component may end and wait for: never this process, never the manager's own.
std::optional<ce::DWORD> FindEndable(const std::wstring& exeName) {
  if (IsManagerProgram(exeName)) return std::nullopt;
  return FindProgram(exeName, true);
}

}  // namespace

bool IsManagerProgram(const std::wstring& exeName) {
  std::wstring folded;
  for (wchar_t c : exeName) folded += OrvaUtils::FoldChar(c);
  return folded.find(L"vestrum") != std::wstring::npos;
}

bool IsProgramRunning(const std::wstring& exeName) { return FindProgram(exeName, false).has_value(); }

bool StartProgram(const std::wstring& path) {
  ce::PROCESS_INFORMATION info{};
  if (!ce::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, nullptr, &info)) {
    Log(kLogError, L"Cannot start " + path + L" (error " + std::to_wstring(ce::GetLastError()) + L")");
    return false;
  }
  ce::CloseHandle(info.hThread);
  ce::CloseHandle(info.hProcess);
  return true;
}

RunningProgram::RunningProgram(std::wstring exeName) : name_(std::move(exeName)) { found_ = Hold(); }

RunningProgram::~RunningProgram() { Release(); }

bool RunningProgram::Hold() {
  const std::optional<ce::DWORD> process = FindEndable(name_);
  if (!process) return false;
  process_ = ce::OpenProcess(ce::SYNCHRONIZE | ce::PROCESS_TERMINATE, ce::FALSE, *process);
  return true;
}

void RunningProgram::Release() {
  if (process_ != nullptr) ce::CloseHandle(process_);
  process_ = nullptr;
}

void RunningProgram::Terminate() {
  if (process_ == nullptr && !Hold()) return;
  Log(kLogInfo, L"Terminate " + name_);
  if (process_ != nullptr) {
    ce::TerminateProcess(process_, OrvaUtils::kTerminateExitCode);
  } else if (const std::optional<ce::DWORD> process = FindEndable(name_)) {
    OrvaUtils::TerminateProcessById(*process);
  }
}

bool RunningProgram::WaitEnded(int rounds, ce::DWORD intervalMs) {
  for (int round = 0; round < rounds; ++round) {
    // Another process of the name may have started meanwhile: it is waited for in turn.
    if (process_ == nullptr && !Hold()) return true;
    if (process_ == nullptr) {
      ce::Sleep(intervalMs);
      continue;
    }
    if (ce::WaitForSingleObject(process_, intervalMs) == ce::WAIT_OBJECT_0) {
      Release();
      if (!FindEndable(name_)) return true;
    }
  }
  return false;
}

}  // namespace repository::applications
