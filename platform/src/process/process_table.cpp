/*
 * Keeps the panel's process records in a host table, one record per pid and start pair, each
 * encoded as host::Record text and parsed back into a ProcessRecord. Writes and the exit update
 * run under the table's lock, so the read, change and rewrite of one record cannot interleave with
 * another process's change. The live queries join what the table says with what the host reports:
 * a record counts only when it holds no exit code and its pid still runs with the same start time.
 * The file also holds a process-wide list of exit cleanups and finds the host folder of panel
 * programs.
 */
#include "process/process_table.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "host/process.h"
#include "host/table.h"
#include "internal.h"

namespace ce::detail {
namespace {

// One record per process, named <pid>-<start>.
host::PanelTable Table(const std::string& root) { return host::PanelTable(host::PanelPaths(root).Processes()); }

// For pid 412 started at tick 9000 the name is "412-9000".
std::string RecordName(DWORD pid, std::uint64_t start) { return std::to_string(pid) + "-" + std::to_string(start); }

std::string Serialise(const ProcessRecord& r) {
  host::Record record;
  record.Set("pid", r.pid).Set("start", r.start).Set("parent", r.parent);
  record.SetText("image", r.image).SetText("cmdline", r.commandLine);
  // The exit key is written only when a code is set, so a running process and one that exited with
  // code 0 stay distinct.
  if (r.exitCode) record.Set("exit", *r.exitCode);
  return record.Encode();
}

std::optional<ProcessRecord> Parse(const std::string& text) {
  auto record = host::Record::Parse(text);
  auto pid = record.Number("pid");
  auto start = record.Number("start");
  if (!pid || !start) return std::nullopt;  // a damaged record counts as none
  ProcessRecord r;
  r.pid = static_cast<DWORD>(*pid);
  r.start = *start;
  // A missing parent reads as 0.
  r.parent = static_cast<DWORD>(record.Number("parent").value_or(0));
  r.image = record.Text("image");
  r.commandLine = record.Text("cmdline");
  // An exit key that is present but not a number makes the whole record count as damaged rather
  // than as still running.
  if (record.Get("exit")) {
    auto code = record.Number("exit");
    if (!code) return std::nullopt;
    r.exitCode = static_cast<DWORD>(*code);
  }
  return r;
}

std::mutex gCleanupMutex;
std::vector<void (*)()>& Cleanups() {
  // The list is never destroyed, so it stays usable while static objects are torn down at exit.
  static auto* list = new std::vector<void (*)()>;
  return *list;
}

}  // namespace

std::optional<std::uint64_t> HostProcessStart(int pid) {
  auto stat = host::ProcessStat(pid);
  if (!stat) return std::nullopt;
  return stat->start;
}

bool HostProcessAlive(int pid, std::uint64_t start) {
  auto stat = host::ProcessStat(pid);
  return stat && !stat->ended && stat->start == start;
}

void WriteProcessRecordIfAbsent(const std::string& root, const ProcessRecord& record) {
  auto table = Table(root);
  auto lock = table.Lock();
  auto name = RecordName(record.pid, record.start);
  // An existing record is left as it is, including any exit code it already carries.
  if (table.Contains(name)) return;
  table.Replace(name, Serialise(record));
}

void RecordProcessExit(const std::string& root, DWORD pid, std::uint64_t start, DWORD exitCode) {
  auto table = Table(root);
  auto lock = table.Lock();
  auto name = RecordName(pid, start);
  auto text = table.Read(name);
  if (!text) return;
  auto record = Parse(*text);
  // The first exit code wins; a missing or damaged record is not rewritten.
  if (!record || record->exitCode) return;
  record->exitCode = exitCode;
  table.Replace(name, Serialise(*record));
}

std::optional<ProcessRecord> ReadProcessRecord(const std::string& root, DWORD pid, std::uint64_t start) {
  auto text = Table(root).Read(RecordName(pid, start));
  if (!text) return std::nullopt;
  return Parse(*text);
}

std::vector<ProcessRecord> ReadProcessRecords(const std::string& root) {
  std::vector<ProcessRecord> out;
  auto table = Table(root);
  // A shared lock is enough because the table is only read here.
  auto lock = table.Lock(host::LockKind::Shared);
  for (const auto& entry : table.List())
    if (auto r = Parse(entry.bytes)) out.push_back(std::move(*r));
  // Records with the same start tick are ordered by pid.
  std::sort(out.begin(), out.end(), [](const ProcessRecord& a, const ProcessRecord& b) {
    return a.start != b.start ? a.start < b.start : a.pid < b.pid;
  });
  return out;
}

std::vector<ProcessRecord> LiveProcesses(const std::string& root) {
  std::vector<ProcessRecord> live;
  for (auto& r : ReadProcessRecords(root))
    if (!r.exitCode && HostProcessAlive(static_cast<int>(r.pid), r.start)) live.push_back(std::move(r));
  return live;
}

std::optional<ProcessRecord> FindLiveProcess(const std::string& root, DWORD pid) {
  // The pid's current start time picks the record, so a reused pid never finds the record of the
  // process that had it before.
  auto start = HostProcessStart(static_cast<int>(pid));
  if (!start) return std::nullopt;
  auto r = ReadProcessRecord(root, pid, *start);
  if (!r || r->exitCode || !HostProcessAlive(static_cast<int>(pid), *start)) return std::nullopt;
  return r;
}

void AddExitCleanup(void (*cleanup)()) {
  std::lock_guard lock(gCleanupMutex);
  Cleanups().push_back(cleanup);
}

void RunExitCleanups() {
  std::vector<void (*)()> list;
  {
    std::lock_guard lock(gCleanupMutex);
    // The list is copied and the lock released first, so a cleanup can call AddExitCleanup without
    // deadlock; cleanups added that way do not run in this pass.
    list = Cleanups();
  }
  // The last cleanup registered runs first.
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)();
}

std::wstring ImageFileName(const std::wstring& path) {
  // A path with no separator comes back whole; one ending in a separator gives an empty name.
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string HostProgramDir() {
  // A non-empty PANEL_PROGRAM_DIR overrides the folder layout.
  if (std::string env = host::EnvironmentValue("PANEL_PROGRAM_DIR"); !env.empty()) return env;
  // The build puts libraries in lib/ and programs in bin/ beside it.
  std::string libDir = host::LibraryFolder();
  std::string bin = libDir + "/../bin";
  if (host::IsDir(bin)) return bin;
  // Without a bin folder beside it, the programs are taken to sit in the library folder.
  return libDir;
}

}  // namespace ce::detail
