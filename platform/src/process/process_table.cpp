#include "process/process_table.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "internal.h"

namespace ce::detail {
namespace {

std::string ProcsDir(const std::string& runDir) { return runDir + "/procs"; }

std::string RecordPath(const std::string& runDir, DWORD pid, std::uint64_t start) {
  return ProcsDir(runDir) + "/" + std::to_string(pid) + "-" + std::to_string(start);
}

// Serialises writers of the table across processes; readers see whole files (atomic rename) and
// list the folder under the shared lock, so that no record is missed while it is replaced.
class TableLock : public HostFileLock {
 public:
  explicit TableLock(const std::string& runDir, bool shared = false) : HostFileLock(LockPath(runDir), shared) {}

 private:
  static std::string LockPath(const std::string& runDir) {
    HostMakeDirs(ProcsDir(runDir));
    return ProcsDir(runDir) + "/.lock";
  }
};


std::string Serialise(const ProcessRecord& r) {
  std::ostringstream s;
  s << "pid=" << r.pid << "\nstart=" << r.start << "\nparent=" << r.parent << "\nimage=" << EscapeLine(r.image)
    << "\ncmdline=" << EscapeLine(r.commandLine) << "\n";
  if (r.exitCode) s << "exit=" << *r.exitCode << "\n";
  return s.str();
}

std::optional<ProcessRecord> Parse(const std::string& text) {
  ProcessRecord r;
  bool havePid = false, haveStart = false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    try {
      if (key == "pid") r.pid = static_cast<DWORD>(std::stoul(value)), havePid = true;
      else if (key == "start") r.start = std::stoull(value), haveStart = true;
      else if (key == "parent") r.parent = static_cast<DWORD>(std::stoul(value));
      else if (key == "image") r.image = UnescapeLine(value);
      else if (key == "cmdline") r.commandLine = UnescapeLine(value);
      else if (key == "exit") r.exitCode = static_cast<DWORD>(std::stoul(value));
    } catch (const std::exception&) {
      return std::nullopt;  // a damaged record counts as none
    }
  }
  if (!havePid || !haveStart) return std::nullopt;
  return r;
}

std::mutex gCleanupMutex;
std::vector<void (*)()>& Cleanups() {
  static auto* list = new std::vector<void (*)()>;
  return *list;
}

}  // namespace

namespace {
struct HostStat {
  std::uint64_t start = 0;
  bool ended = false;
};
std::optional<HostStat> ReadHostStat(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = HostReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name may hold spaces and parentheses: fields are counted after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(text->substr(close + 1));
  std::string field;
  // Field 3 is the state; the start time is field 22.
  std::string state;
  in >> state;
  for (int i = 4; i < 22; ++i) in >> field;
  HostStat stat;
  if (!(in >> stat.start)) return std::nullopt;
  stat.ended = state == "Z" || state == "X" || state == "x";
  return stat;
}
}  // namespace

std::optional<std::uint64_t> HostProcessStart(int pid) {
  auto stat = ReadHostStat(pid);
  if (!stat) return std::nullopt;
  return stat->start;
}

bool HostProcessAlive(int pid, std::uint64_t start) {
  auto stat = ReadHostStat(pid);
  return stat && !stat->ended && stat->start == start;
}

void WriteProcessRecordIfAbsent(const std::string& runDir, const ProcessRecord& record) {
  TableLock lock(runDir);
  auto path = RecordPath(runDir, record.pid, record.start);
  if (HostExists(path)) return;
  HostWriteFileAtomic(path, Serialise(record));
}

void RecordProcessExit(const std::string& runDir, DWORD pid, std::uint64_t start, DWORD exitCode) {
  TableLock lock(runDir);
  auto path = RecordPath(runDir, pid, start);
  auto text = HostReadFile(path);
  if (!text) return;
  auto record = Parse(*text);
  if (!record || record->exitCode) return;
  record->exitCode = exitCode;
  HostWriteFileAtomic(path, Serialise(*record));
}

std::optional<ProcessRecord> ReadProcessRecord(const std::string& runDir, DWORD pid, std::uint64_t start) {
  auto text = HostReadFile(RecordPath(runDir, pid, start));
  if (!text) return std::nullopt;
  return Parse(*text);
}

std::vector<ProcessRecord> ReadProcessRecords(const std::string& runDir) {
  std::vector<ProcessRecord> out;
  TableLock lock(runDir, true);
  DIR* dir = ::opendir(ProcsDir(runDir).c_str());
  if (!dir) return out;
  while (auto* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::strstr(e->d_name, ".tmp.")) continue;  // a record being written
    if (auto text = HostReadFile(ProcsDir(runDir) + "/" + e->d_name))
      if (auto r = Parse(*text)) out.push_back(std::move(*r));
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end(), [](const ProcessRecord& a, const ProcessRecord& b) {
    return a.start != b.start ? a.start < b.start : a.pid < b.pid;
  });
  return out;
}

std::vector<ProcessRecord> LiveProcesses(const std::string& runDir) {
  std::vector<ProcessRecord> live;
  for (auto& r : ReadProcessRecords(runDir))
    if (!r.exitCode && HostProcessAlive(static_cast<int>(r.pid), r.start)) live.push_back(std::move(r));
  return live;
}

std::optional<ProcessRecord> FindLiveProcess(const std::string& runDir, DWORD pid) {
  auto start = HostProcessStart(static_cast<int>(pid));
  if (!start) return std::nullopt;
  auto r = ReadProcessRecord(runDir, pid, *start);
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
    list = Cleanups();
  }
  for (auto it = list.rbegin(); it != list.rend(); ++it) (*it)();
}

std::wstring ImageFileName(const std::wstring& path) {
  auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::string HostProgramDir() {
  if (const char* env = std::getenv("PANEL_PROGRAM_DIR"); env && *env) return env;
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&HostProgramDir), &info) && info.dli_fname) {
    std::string lib = info.dli_fname;
    auto slash = lib.rfind('/');
    std::string libDir = slash == std::string::npos ? "." : lib.substr(0, slash);
    // The build puts libraries in lib/ and programs in bin/ beside it.
    std::string bin = libDir + "/../bin";
    if (HostIsDir(bin)) return bin;
    return libDir;
  }
  return ".";
}

}  // namespace ce::detail
