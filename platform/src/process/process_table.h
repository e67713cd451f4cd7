// The panel's process table: one record per panel process under run/procs, shared by every panel
// process. A record names the process by host pid plus the kernel's start time of that pid, so a
// pid that the host reuses is never taken for the process that had it before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ce/types.h"

namespace ce::detail {

struct ProcessRecord {
  DWORD pid = 0;
  std::uint64_t start = 0;  // start time of the host pid (clock ticks since host boot)
  DWORD parent = 0;
  std::wstring image;       // panel path of the image
  std::wstring commandLine;
  std::optional<DWORD> exitCode;
};

// Start time of a host process, none when it does not exist; a zombie still has one.
std::optional<std::uint64_t> HostProcessStart(int pid);
// Alive: exists with that start time and has not ended (zombies have ended).
bool HostProcessAlive(int pid, std::uint64_t start);

// Table operations on the panel whose run folder is given.
void WriteProcessRecordIfAbsent(const std::string& root, const ProcessRecord& record);
// Records the exit code unless one is recorded already (a termination keeps its code).
void RecordProcessExit(const std::string& root, DWORD pid, std::uint64_t start, DWORD exitCode);
std::optional<ProcessRecord> ReadProcessRecord(const std::string& root, DWORD pid, std::uint64_t start);
// Every record, in start order.
std::vector<ProcessRecord> ReadProcessRecords(const std::string& root);
// The running panel process with this pid.
std::optional<ProcessRecord> FindLiveProcess(const std::string& root, DWORD pid);
std::vector<ProcessRecord> LiveProcesses(const std::string& root);

// This process, when it runs as a panel program (none otherwise).
std::optional<ProcessRecord> SelfRecord();
// Cleanups that run when this process ends normally (window records, sockets).
void AddExitCleanup(void (*cleanup)());
void RunExitCleanups();

// Image file name of a panel path ("\a\B.exe" -> "B.exe").
std::wstring ImageFileName(const std::wstring& path);
// Host folder of the programs built with this layer (the host side of the program map).
std::string HostProgramDir();

}  // namespace ce::detail
