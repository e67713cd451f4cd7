// Processes of the panel: panel programs started by image name through the program map of panel.xml,
// the process table (tool-help snapshots), exit codes and termination.
//
// A panel program runs as the host program that the program map names for its image; the panel never
// executes the contents of a panel file. Process ids are the host's, so GetCurrentProcessId agrees
// with the table.
#pragma once

#include "ce/types.h"

namespace ce {

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;  // the primary thread: waits and exit codes follow the process
  DWORD dwProcessId;
  DWORD dwThreadId;
};

constexpr DWORD PROCESS_TERMINATE = 0x0001;
constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
constexpr DWORD SYNCHRONIZE = 0x00100000;
constexpr DWORD PROCESS_ALL_ACCESS = 0x001F0FFF;

// The program is the application name, or (when that is empty) the first token of the command line,
// quoted or not. A name without folder is looked for in "\Windows"; ".exe" is added when the name has
// no extension. Errors: 2 (no such image in the panel file system), 193 (image not in the program
// map), 87 (nothing to start). The started program receives the command line as given (the whole text
// when the program came from it).
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// A running panel process by id; 87 when no panel process has that id.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// 259 (STILL_ACTIVE) while the process runs.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);
// Ends the process at once; GetExitCodeProcess then answers exitCode. Does not wait.
BOOL TerminateProcess(HANDLE process, UINT exitCode);
// The command line this process was started with ("" for a process not started as a panel program).
LPWSTR GetCommandLineW();

// Tool-help snapshots of the process table.
constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // image file name without folder
  DWORD th32MemoryBase;
  DWORD th32AccessKey;
};
// The size the panel's programs write into dwSize (the record as the device lays it out, with
// 16-bit characters); accepted as well as sizeof(PROCESSENTRY32W).
constexpr DWORD PROCESSENTRY32W_DEVICE_SIZE = 564;

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);
BOOL CloseToolhelp32Snapshot(HANDLE snapshot);

// The processor and memory layout. dwNumberOfProcessors is the number of processors this process
// may run on (a panel program pinned to some of the host's cores sees those alone); the other
// fields hold the values of an ARM device.
struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  DWORD dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};
void GetSystemInfo(SYSTEM_INFO* info);

}  // namespace ce
