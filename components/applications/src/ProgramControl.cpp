/*
 * Finds processes by executable name and holds the one found by a handle, so that it can be ended
 * and its end or its first window awaited. FindProgram runs a ProgramFinder over the process table
 * and reads back the match it recorded. RunningProgram keeps the names it may end and calls Hold
 * once at construction. Terminate, WaitEnded and WaitForWindow reuse the held handle, or search
 * again when none is held. A window is detected by enumerating top-level windows and comparing
 * each one's owner process id.
 */
#include "ProgramControl.h"

#include <cwchar>
#include <optional>

#include "OrvaUtils/ProcessUtils.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ce/process.h"
#include "ce/sync.h"
#include "ce/time.h"
#include "ce/window.h"

namespace repository::applications {

namespace {

std::wstring ExeFileOf(const ce::PROCESSENTRY32W& record) {
  // wcsnlen caps the read at MAX_PATH, so an entry whose name lacks a terminator still gives at
  // most MAX_PATH characters.
  return std::wstring(record.szExeFile, wcsnlen(record.szExeFile, ce::MAX_PATH));
}

// The first process under one of the names; with `endable`, this process is passed over.
class ProgramFinder : public OrvaUtils::ProcessVisitor {
 public:
  ProgramFinder(const std::vector<std::wstring>& names, bool endable) : names_(names), endable_(endable) {}
  bool Visit(const ce::PROCESSENTRY32W& record) override {
    const std::wstring exeFile = ExeFileOf(record);
    bool named = false;
    // Each configured name is compared to the whole file name without regard to case, so a name
    // that only contains another never matches it.
    for (const std::wstring& name : names_) named = named || OrvaUtils::EqualsNoCase(exeFile, name);
    if (!named) return true;
    // When ending programs, this process is passed over so that it never ends itself.
    if (endable_ && record.th32ProcessID == ce::GetCurrentProcessId()) return true;
    found_ = record.th32ProcessID;
    exeFile_ = exeFile;
    // Returning false marks the first match; the id and the file name it was found under are kept
    // for the caller.
    return false;
  }
  std::optional<ce::DWORD> Found() const { return found_; }
  const std::wstring& ExeFile() const { return exeFile_; }

 private:
  // Held by reference: the vector must outlive the finder, which FindProgram ensures by keeping
  // the finder local to one scan.
  const std::vector<std::wstring>& names_;
  bool endable_;
  std::optional<ce::DWORD> found_;
  std::wstring exeFile_;
};

std::optional<ce::DWORD> FindProgram(const std::vector<std::wstring>& names, bool endable,
                                     std::wstring* exeFile = nullptr) {
  ProgramFinder finder(names, endable);
  ce::PROCESSENTRY32W record;
  OrvaUtils::VisitProcesses(finder, record);
  // When nothing matched, exeFile receives an empty string.
  if (exeFile != nullptr) *exeFile = finder.ExeFile();
  return finder.Found();
}

// Carries the wanted process id into the enumeration callback and the result back out.
struct WindowSearch {
  ce::DWORD processId;
  bool found = false;
};

ce::BOOL IsWindowOfProcess(ce::HWND window, ce::LPARAM parameter) {
  auto* search = reinterpret_cast<WindowSearch*>(parameter);
  ce::DWORD owner = 0;
  ce::GetWindowThreadProcessId(window, &owner);
  if (owner != search->processId) return ce::TRUE;
  search->found = true;
  // Returning FALSE stops EnumWindows at the first window owned by the process.
  return ce::FALSE;
}

bool HasTopLevelWindow(ce::DWORD processId) {
  WindowSearch search{processId};
  // The return value of EnumWindows is not used, because it is also false when the callback stops
  // early; only `found` tells the result.
  ce::EnumWindows(&IsWindowOfProcess, reinterpret_cast<ce::LPARAM>(&search));
  return search.found;
}

}  // namespace

bool IsManagerProgram(const std::wstring& exeName) {
  std::wstring folded;
  // Folds each character, then looks for the word anywhere in the name, so any executable whose
  // name contains it counts, whatever its letter case.
  for (wchar_t c : exeName) folded += OrvaUtils::FoldChar(c);
  return folded.find(L"vestrum") != std::wstring::npos;
}

const std::vector<std::wstring>& ResidentHelperNames() {
  // A function-local static, built once on first use and shared by every caller.
  static const std::vector<std::wstring> names = {L"VestrumHelper.exe", L"ORVAVestrumHelper.exe"};
  return names;
}

bool IsProgramRunning(const std::wstring& exeName) {
  // An empty name gives false without a scan; this process counts, since endable is false.
  return !exeName.empty() && FindProgram({exeName}, false).has_value();
}

ce::UniqueHandle LaunchProgram(const std::wstring& path) {
  ce::PROCESS_INFORMATION info{};
  if (!ce::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, ce::FALSE, 0, nullptr, nullptr, nullptr, &info)) {
    Log(kLogError, L"Cannot start " + path + L" (error " + std::to_wstring(ce::GetLastError()) + L")");
    return ce::UniqueHandle();
  }
  // The thread handle is wrapped only so that it is closed on return; the caller gets the process
  // handle alone.
  ce::UniqueHandle thread(info.hThread);
  return ce::UniqueHandle(info.hProcess);
}

// The returned handle is converted to bool and closed at once.
bool StartProgram(const std::wstring& path) { return static_cast<bool>(LaunchProgram(path)); }

RunningProgram::RunningProgram(std::wstring exeName) {
  // An empty name stands for no program; a manager program is never ended as an outside one.
  if (!exeName.empty() && !IsManagerProgram(exeName)) names_.push_back(std::move(exeName));
  // Found() reports only this snapshot; later calls search again when no handle is held.
  found_ = Hold();
}

// The manager filter of the other constructor is skipped here, so the helper can be ended under
// either of its names.
RunningProgram::RunningProgram(ResidentHelper) : names_(ResidentHelperNames()) { found_ = Hold(); }

std::optional<ce::DWORD> RunningProgram::FindEndable(std::wstring* exeFile) const {
  // No names means no scan at all, so a manager or empty name never yields a process to end.
  if (names_.empty()) return std::nullopt;
  return FindProgram(names_, true, exeFile);
}

bool RunningProgram::Hold() {
  const std::optional<ce::DWORD> process = FindEndable(&foundName_);
  if (!process) return false;
  // SYNCHRONIZE lets the handle be waited on and PROCESS_TERMINATE lets it be ended. If
  // OpenProcess fails, process_ stays empty while Hold still returns true with the id recorded.
  process_.reset(ce::OpenProcess(ce::SYNCHRONIZE | ce::PROCESS_TERMINATE, ce::FALSE, *process));
  processId_ = *process;
  return true;
}

void RunningProgram::Terminate() {
  // Nothing is held and nothing matches now: there is nothing to end, and nothing is logged.
  if (!process_ && !Hold()) return;
  Log(kLogInfo, L"Terminate " + foundName_);
  if (process_) {
    ce::TerminateProcess(process_.get(), OrvaUtils::kTerminateExitCode);
  } else if (const std::optional<ce::DWORD> process = FindEndable()) {
    OrvaUtils::TerminateProcessById(*process);
  }
}

bool RunningProgram::WaitEnded(int rounds, ce::DWORD intervalMs) {
  // Example: 10 rounds of 500 ms wait at most about 5 seconds. A process that was found but not
  // opened gets a plain sleep, and the search is repeated in the next round.
  for (int round = 0; round < rounds; ++round) {
    // Another process of the name may have started meanwhile: it is waited for in turn.
    if (!process_ && !Hold()) return true;
    if (!process_) {
      ce::Sleep(intervalMs);
      continue;
    }
    if (ce::WaitForSingleObject(process_.get(), intervalMs) == ce::WAIT_OBJECT_0) {
      process_.reset();
      // The handle is dropped first, so that the next round holds any other process of the name
      // that still runs.
      if (!FindEndable()) return true;
    }
  }
  return false;
}

bool RunningProgram::WaitForWindow(int rounds, ce::DWORD intervalMs) {
  // Without a held handle there is nothing to watch, so this fails at once.
  if (!process_) return false;
  for (int round = 0; round < rounds; ++round) {
    if (HasTopLevelWindow(processId_)) return true;
    // Waiting on the process handle lets the process's exit end the wait early, which means no
    // window will come.
    if (ce::WaitForSingleObject(process_.get(), intervalMs) == ce::WAIT_OBJECT_0) return false;
  }
  // One last check after the final wait, so `rounds` rounds make up to rounds+1 checks.
  return HasTopLevelWindow(processId_);
}

}  // namespace repository::applications
