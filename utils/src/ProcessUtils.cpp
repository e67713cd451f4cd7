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

std::wstring ExeFileOf(const ce::PROCESSENTRY32W& record) {
  return std::wstring(record.szExeFile, wcsnlen(record.szExeFile, ce::MAX_PATH));
}

// Closes the snapshot however the walk ends.
class SnapshotHandle {
 public:
  explicit SnapshotHandle(ce::HANDLE handle) : handle_(handle) {}
  ~SnapshotHandle() {
    if (IsValid()) ce::CloseHandle(handle_);
  }
  SnapshotHandle(const SnapshotHandle&) = delete;
  SnapshotHandle& operator=(const SnapshotHandle&) = delete;
  bool IsValid() const { return handle_ != ce::INVALID_HANDLE_VALUE && handle_ != nullptr; }
  ce::HANDLE Get() const { return handle_; }

 private:
  ce::HANDLE handle_;
};

}  // namespace

bool ProcessNameMatches(const std::wstring& exeFile, const std::wstring& text) {
  return !text.empty() && exeFile.find(text) != std::wstring::npos;
}

void ForEachProcess(ProcessVisitor& visitor, ce::PROCESSENTRY32W& record) {
  DynamicLibrary toolhelp(L"Toolhelp.dll");
  auto* createSnapshot = toolhelp.GetProc<CreateSnapshotFn>(L"CreateToolhelp32Snapshot");
  auto* first = toolhelp.GetProc<ProcessWalkFn>(L"Process32First");
  auto* next = toolhelp.GetProc<ProcessWalkFn>(L"Process32Next");

  SnapshotHandle snapshot(createSnapshot(kProcessSnapshot, 0));
  if (!snapshot.IsValid()) return;  // no snapshot: no process at all
  bool more = first(snapshot.Get(), &record) != ce::FALSE;
  while (more && visitor.Visit(record)) more = next(snapshot.Get(), &record) != ce::FALSE;
}

void VisitProcesses(ProcessVisitor& visitor, ce::PROCESSENTRY32W& record) {
  record = ce::PROCESSENTRY32W{};
  record.dwSize = ce::PROCESSENTRY32W_DEVICE_SIZE;
  ForEachProcess(visitor, record);
}

bool ProcessNameFinder::Visit(const ce::PROCESSENTRY32W& record) {
  found_ = ProcessNameMatches(ExeFileOf(record), text_);
  return !found_;
}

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

bool TerminateProcessById(ce::DWORD processId) {
  ce::HANDLE process = ce::OpenProcess(ce::PROCESS_TERMINATE, ce::FALSE, processId);
  if (process == nullptr) return false;
  bool ended = ce::TerminateProcess(process, kTerminateExitCode) != ce::FALSE;
  ce::CloseHandle(process);
  return ended;
}

WindowsProcessHelper::WindowsProcessHelper(std::wstring text) : text_(std::move(text)) {
  ProcessNameFinder finder(text_);
  VisitProcesses(finder, record_);
  found_ = finder.Found();
  if (found_) process_ = ce::OpenProcess(kTerminateAndQuery, ce::FALSE, record_.th32ProcessID);
}

WindowsProcessHelper::~WindowsProcessHelper() {
  if (process_ != nullptr) ce::CloseHandle(process_);
}

bool WindowsProcessHelper::IsRunning() {
  if (process_ == nullptr) return found_;
  ce::DWORD code = 0;
  return ce::GetExitCodeProcess(process_, &code) != ce::FALSE && code == ce::STILL_ACTIVE;
}

bool WindowsProcessHelper::IsValid() { return found_ && process_ != nullptr; }

void WindowsProcessHelper::Terminate() {
  if (process_ != nullptr) ce::TerminateProcess(process_, kTerminateExitCode);
}

void WindowsProcessHelper::GetExeFile(std::wstring& exeFile) {
  if (!found_) throw Exception(L"Process not found");
  exeFile = ExeFileOf(record_);
}

void CreateProcessExecutionHelper(std::unique_ptr<IProcessExecutionHelper>& helper, const std::wstring& text) {
  helper = std::make_unique<WindowsProcessHelper>(text);
}

}  // namespace OrvaUtils
