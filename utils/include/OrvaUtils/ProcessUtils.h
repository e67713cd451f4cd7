// Running programs found by the name of their program file, and ended. Processes are enumerated
// through the tool-help functions of "Toolhelp.dll", bound by name for every enumeration; a missing
// library or entry point raises LoadLibraryException from every operation that enumerates.
//
// A process matches a text when its program file name (without folder) contains the text,
// case-sensitively; the first match in snapshot order is the one taken. An empty text matches no
// process, so a caller with an empty name can never end an arbitrary program.
#pragma once

#include <memory>
#include <string>

#include "OrvaUtils/Exception.h"
#include "ce/handle.h"
#include "ce/process.h"
#include "ce/types.h"

namespace OrvaUtils {

// Exit code given to every process that these helpers end.
constexpr ce::UINT kTerminateExitCode = 999;

bool ProcessNameMatches(const std::wstring& exeFile, const std::wstring& text);

class ProcessVisitor {
 public:
  virtual ~ProcessVisitor() = default;
  // Whether the enumeration goes on after this process.
  virtual bool Visit(const ce::PROCESSENTRY32W& record) = 0;
};

// Visits the processes of one snapshot into the caller's record (its size field set by the caller).
void ForEachProcess(ProcessVisitor& visitor, ce::PROCESSENTRY32W& record);
// The same with a record of its own, prepared as the device lays it out.
void VisitProcesses(ProcessVisitor& visitor, ce::PROCESSENTRY32W& record);

// Stops at the first match; the record then holds the matching process.
class ProcessNameFinder : public ProcessVisitor {
 public:
  explicit ProcessNameFinder(std::wstring text) : text_(std::move(text)) {}
  bool Visit(const ce::PROCESSENTRY32W& record) override;
  bool Found() const { return found_; }

 private:
  std::wstring text_;
  bool found_ = false;
};

// Terminates the first match by its process id and stops.
class ProcessNameKiller : public ProcessVisitor {
 public:
  explicit ProcessNameKiller(std::wstring text) : text_(std::move(text)) {}
  bool Visit(const ce::PROCESSENTRY32W& record) override;

 private:
  std::wstring text_;
};

bool IsProcessRunning(const std::wstring& text);
// Ends the first matching process, if any; does not wait for it.
void TerminateProcessByName(const std::wstring& text);
// Opens the process for termination and ends it with kTerminateExitCode; false when it cannot be
// opened or ended.
bool TerminateProcessById(ce::DWORD processId);

class IProcessExecutionHelper {
 public:
  virtual bool IsRunning() = 0;
  virtual bool IsValid() = 0;
  virtual void Terminate() = 0;
  // Exception "Process not found" when no process matched.
  virtual void GetExeFile(std::wstring& exeFile) = 0;
  virtual ~IProcessExecutionHelper() = default;
};

// The process that matched at construction; it is not looked up again.
class WindowsProcessHelper : public IProcessExecutionHelper {
 public:
  explicit WindowsProcessHelper(std::wstring text);
  ~WindowsProcessHelper() override;
  WindowsProcessHelper(const WindowsProcessHelper&) = delete;
  WindowsProcessHelper& operator=(const WindowsProcessHelper&) = delete;

  // With a process handle: the exit code is still 259; without one: whether a process was found.
  bool IsRunning() override;
  // Found and opened.
  bool IsValid() override;
  // Ends the process without waiting; nothing without a process handle.
  void Terminate() override;
  void GetExeFile(std::wstring& exeFile) override;

  ce::DWORD ProcessId() const { return record_.th32ProcessID; }

 private:
  std::wstring text_;
  ce::PROCESSENTRY32W record_{};
  bool found_ = false;
  ce::UniqueHandle process_;
};

void CreateProcessExecutionHelper(std::unique_ptr<IProcessExecutionHelper>& helper, const std::wstring& text);

}  // namespace OrvaUtils
