// Tool-help snapshots of the panel's process table.
#include <algorithm>
#include <vector>

#include "ce/library.h"
#include "panel/panel.h"
#include "ce/process.h"
#include "internal.h"
#include "process/process_table.h"
#include "panel/modules.h"

namespace ce {
namespace {

// Holds the live records copied when the snapshot was made; next is the index of the record the
// following Process32NextW returns.
class Snapshot : public detail::KernelObject {
 public:
  const char* Kind() const override { return "snapshot"; }
  std::vector<detail::ProcessRecord> processes;
  std::size_t next = 0;
};

BOOL Fill(HANDLE handle, PROCESSENTRY32W* entry, bool first) {
  auto snapshot = detail::LookupHandleAs<Snapshot>(handle);
  if (!snapshot) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Both the full structure size and the device size are accepted, and dwSize is kept on output so
  // the caller's size stays as given.
  if (!entry || (entry->dwSize != sizeof(PROCESSENTRY32W) && entry->dwSize != PROCESSENTRY32W_DEVICE_SIZE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Process32FirstW restarts the walk, and each successful call consumes one record.
  if (first) snapshot->next = 0;
  if (snapshot->next >= snapshot->processes.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const auto& r = snapshot->processes[snapshot->next++];
  DWORD size = entry->dwSize;
  *entry = PROCESSENTRY32W{};
  entry->dwSize = size;
  entry->cntUsage = 1;
  entry->th32ProcessID = r.pid;
  // Every entry reports one thread and a usage count of 1.
  entry->cntThreads = 1;
  entry->th32ParentProcessID = r.parent;
  // The name is cut to MAX_PATH - 1 characters to leave room for the terminating zero.
  std::wstring name = detail::ImageFileName(r.image).substr(0, MAX_PATH - 1);
  std::copy(name.begin(), name.end(), entry->szExeFile);
  entry->szExeFile[name.size()] = 0;
  return TRUE;
}

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  auto snapshot = std::make_shared<Snapshot>();
  // Without TH32CS_SNAPPROCESS the snapshot is empty, so the first Process32FirstW fails with
  // ERROR_NO_MORE_FILES.
  if (flags & TH32CS_SNAPPROCESS) {
    try {
      snapshot->processes = detail::LiveProcesses(Panel::Current().Root());
    } catch (const PanelError&) {
      // When there is no current panel, the call fails with ERROR_NOT_READY.
      SetLastError(ERROR_NOT_READY);
      return INVALID_HANDLE_VALUE;
    }
  }
  return detail::AddHandle(snapshot);
}

BOOL Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Fill(snapshot, entry, true); }
BOOL Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) { return Fill(snapshot, entry, false); }

namespace detail {
// "Toolhelp.dll": the system binds these by name at run time.
void RegisterToolhelpModule() {
  // The names without the W suffix bind to the same wide functions.
  RegisterBuiltinModule(L"Toolhelp.dll", {{"CreateToolhelp32Snapshot", AsProc(&CreateToolhelp32Snapshot)},
                                          {"Process32First", AsProc(&Process32FirstW)},
                                          {"Process32FirstW", AsProc(&Process32FirstW)},
                                          {"Process32Next", AsProc(&Process32NextW)},
                                          {"Process32NextW", AsProc(&Process32NextW)},
                                          {"CloseToolhelp32Snapshot", AsProc(&CloseToolhelp32Snapshot)}});
}
}  // namespace detail

BOOL CloseToolhelp32Snapshot(HANDLE snapshot) {
  // The type check keeps another kind of handle from being closed through this call.
  if (!detail::LookupHandleAs<Snapshot>(snapshot)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(snapshot);
}

}  // namespace ce
