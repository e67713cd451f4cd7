/*
 * Finds and ends processes whose executable name contains a given text. ForEachProcess loads
 * Toolhelp.dll at run time, walks a process snapshot, and passes each record to a visitor until
 * the visitor returns false. ProcessNameFinder and ProcessNameKiller are the visitors behind
 * IsProcessRunning and TerminateProcessByName. WindowsProcessHelper finds the first match once, at
 * construction, and keeps an open handle to it for later status checks and termination.
 */
#include "OrvaUtils/ProcessUtils.h"

#include <cwchar>

#include "OrvaUtils/DynamicLibrary.h"
#include "OrvaUtils/Exception.h"
#include "ce/sync.h"

namespace OrvaUtils {

namespace {

constexpr ce::DWORD kProcessSnapshot = 2;
constexpr ce::DWORD kTerminateAndQuery = 0x401;

using CreateSnapshotFn = ce::HANDLE(ce::DWORD, ce::DWORD);
using ProcessWalkFn = ce::BOOL(ce::HANDLE, ce::PROCESSENTRY32W*);

// szExeFile is read no further than MAX_PATH characters, even when it holds no NUL.
std::wstring ExeFileOf(const ce::PROCESSENTRY32W& record) {
  return std::wstring(record.szExeFile, wcsnlen(record.szExeFile, ce::MAX_PATH));
}

}  // namespace

// Matching is a case-sensitive substring test, so "app" matches "myapp.exe"; an empty text never
// matches.
bool ProcessNameMatches(const std::wstring& exeFile, const std::wstring& text) {
  return !text.empty() && exeFile.find(text) != std::wstring::npos;
}

// record is filled in place for each process, so the visitor sees the same object each time. Its
// dwSize must be set beforehand, as VisitProcesses does.
void ForEachProcess(ProcessVisitor& visitor, ce::PROCESSENTRY32W& record) {
  DynamicLibrary toolhelp(L"Toolhelp.dll");
  auto* createSnapshot = toolhelp.GetProc<CreateSnapshotFn>(L"CreateToolhelp32Snapshot");
  auto* first = toolhelp.GetProc<ProcessWalkFn>(L"Process32First");
  auto* next = toolhelp.GetProc<ProcessWalkFn>(L"Process32Next");

  // Closed however the walk ends.
  ce::UniqueHandle snapshot(createSnapshot(kProcessSnapshot, 0));
  if (!snapshot) return;  // no snapshot: no process at all
  // The walk stops at the end of the list or as soon as Visit returns false.
  bool more = first(snapshot.get(), &record) != ce::FALSE;
  while (more && visitor.Visit(record)) more = next(snapshot.get(), &record) != ce::FALSE;
}

void VisitProcesses(ProcessVisitor& visitor, ce::PROCESSENTRY32W& record) {
  record = ce::PROCESSENTRY32W{};
  record.dwSize = ce::PROCESSENTRY32W_DEVICE_SIZE;
  ForEachProcess(visitor, record);
}

// found_ reflects the last record visited; returning false at the first match keeps it true.
bool ProcessNameFinder::Visit(const ce::PROCESSENTRY32W& record) {
  found_ = ProcessNameMatches(ExeFileOf(record), text_);
  return !found_;
}

// Only the first matching process is terminated, and the walk then stops.
bool ProcessNameKiller::Visit(const ce::PROCESSENTRY32W& record) {
  if (!ProcessNameMatches(ExeFileOf(record), text_)) return true;
  TerminateProcessById(record.th32ProcessID);
  return false;
}

bool IsProcessRunning(const std::wstring& text) {
  ProcessNameFinder finder(text);
  ce::PROCESSENTRY32W record;
  VisitProcesses(finder, record);
  return finder.Found();
}

void TerminateProcessByName(const std::wstring& text) {
  ProcessNameKiller killer(text);
  ce::PROCESSENTRY32W record;
  VisitProcesses(killer, record);
}

// Ends the process with kTerminateExitCode; returns false if the process cannot be opened or
// terminated.
bool TerminateProcessById(ce::DWORD processId) {
  ce::UniqueHandle process(ce::OpenProcess(ce::PROCESS_TERMINATE, ce::FALSE, processId));
  if (!process) return false;
  return ce::TerminateProcess(process.get(), kTerminateExitCode) != ce::FALSE;
}

// Only the first match is kept, and record_ keeps its data even after the process ends.
WindowsProcessHelper::WindowsProcessHelper(std::wstring text) : text_(std::move(text)) {
  ProcessNameFinder finder(text_);
  VisitProcesses(finder, record_);
  found_ = finder.Found();
  if (found_) process_.reset(ce::OpenProcess(kTerminateAndQuery, ce::FALSE, record_.th32ProcessID));
}

WindowsProcessHelper::~WindowsProcessHelper() = default;

bool WindowsProcessHelper::IsRunning() {
  // Without a handle, the answer is whether a match was found at construction.
  if (!process_) return found_;
  ce::DWORD code = 0;
  // A failed query counts as not running.
  return ce::GetExitCodeProcess(process_.get(), &code) != ce::FALSE && code == ce::STILL_ACTIVE;
}

bool WindowsProcessHelper::IsValid() { return found_ && process_; }

// Without a handle this does nothing, and the result of TerminateProcess is not reported.
void WindowsProcessHelper::Terminate() {
  if (process_) ce::TerminateProcess(process_.get(), kTerminateExitCode);
}

void WindowsProcessHelper::GetExeFile(std::wstring& exeFile) {
  if (!found_) throw Exception(L"Process not found");
  exeFile = ExeFileOf(record_);
}

void CreateProcessExecutionHelper(std::unique_ptr<IProcessExecutionHelper>& helper, const std::wstring& text) {
  helper = std::make_unique<WindowsProcessHelper>(text);
}

}  // namespace OrvaUtils
