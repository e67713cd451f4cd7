// The panel's reboot and boot.
#include <algorithm>
#include <ctime>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>

#include "panel/panel.h"
#include "ce/file.h"
#include "ce/power.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "host/clock.h"
#include "host/fs.h"
#include "host/process.h"
#include "internal.h"
#include "power/boot_image.h"
#include "devices/storage/Stores.h"
#include "process/process_table.h"
#include "window/window_core.h"
#include "panel/boot.h"
#include "panel/processes.h"
#include "panel/registry_store.h"

namespace ce {
namespace {

std::mutex gRebootMutex;
std::function<void()>& RebootHandler() {
  static auto* handler = new std::function<void()>;
  return *handler;
}

// Lines stamped with the host's UTC time, each appended whole.
class BootLog {
 public:
  explicit BootLog(std::string path) : path_(std::move(path)) {}
  void Line(const std::string& text) {
    std::time_t now = static_cast<std::time_t>(host::RealTimeMs() / 1000);
    char stamp[32];
    std::tm utc{};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", gmtime_r(&now, &utc));
    host::AppendToFile(path_, std::string(stamp) + " " + text + "\n");
  }

 private:
  std::string path_;
};

struct LaunchEntry {
  int number;
  std::wstring command;
  std::vector<int> depends;
};

// HKLM "init": LaunchNN (REG_SZ, NN two digits) and optional DependNN (REG_BINARY, 16-bit numbers
// of the entries it waits for).
std::vector<LaunchEntry> ReadLaunchEntries(BootLog& log) {
  std::map<int, LaunchEntry> entries;
  std::map<int, std::vector<int>> depends;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"init", 0, KEY_READ, &key) != ERROR_SUCCESS) {
    log.Line("no HKLM\\init key: nothing to launch");
    return {};
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];
    DWORD nameLength = 256, type = 0, size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    std::string data(size, '\0');
    nameLength = 256;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS)
      break;
    data.resize(size);
    std::wstring value = name;
    auto number = [&](std::size_t prefix) -> int {
      if (value.size() != prefix + 2 || !iswdigit(value[prefix]) || !iswdigit(value[prefix + 1])) return -1;
      return (value[prefix] - L'0') * 10 + (value[prefix + 1] - L'0');
    };
    if (value.size() > 6 && detail::EqualsNoCase(value.substr(0, 6), L"Launch")) {
      int n = number(6);
      if (n < 0) continue;
      if (type != REG_SZ && type != REG_EXPAND_SZ) {
        log.Line("Launch" + detail::ToUtf8(value.substr(6)) + ": not a text value, skipped");
        continue;
      }
      std::wstring command = detail::FromUtf16Le(data);
      while (!command.empty() && command.back() == 0) command.pop_back();
      entries[n] = LaunchEntry{n, command, {}};
    } else if (value.size() > 6 && detail::EqualsNoCase(value.substr(0, 6), L"Depend")) {
      int n = number(6);
      if (n < 0) continue;
      for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        depends[n].push_back(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
    }
  }
  RegCloseKey(key);
  std::vector<LaunchEntry> out;
  for (auto& [n, e] : entries) {
    e.depends = depends[n];
    out.push_back(e);
  }
  return out;
}

std::string Number(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// As the panel does at every boot: the files of "\MMCMemory\CopyToWindows" (custom fonts, applets)
// are copied into "\Windows", replacing those of the same name; its sub-folders are not.
void CopyIntoSystemFolder(BootLog& log) {
  const std::wstring folder = L"\\MMCMemory\\CopyToWindows";
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = data.cFileName;
    const std::string label = detail::ToUtf8(folder + L"\\" + name);
    if (CopyFileW((folder + L"\\" + name).c_str(), (L"\\Windows\\" + name).c_str(), FALSE))
      log.Line("copied " + label + " into \\Windows");
    else
      log.Line("cannot copy " + label + " into \\Windows (error " + std::to_string(GetLastError()) + ")");
  } while (FindNextFileW(find, &data));
  FindClose(find);
}


struct BootState {
  std::uint64_t begun = 0;
  std::string outcome = "ok";
  std::string why;
};

BootState ReadBootState(const host::PanelPaths& paths) {
  BootState state;
  const auto text = host::ReadFile(paths.BootState());
  if (!text) return state;
  const std::size_t blank = text->find(' '), end = text->find('\n');
  try {
    state.begun = std::stoull(text->substr(0, blank));
  } catch (const std::exception&) {
    return state;
  }
  if (blank != std::string::npos) state.outcome = text->substr(blank + 1, end - blank - 1);
  if (end != std::string::npos) state.why = text->substr(end + 1);
  return state;
}

const char* const kEndedEarly = "the boot under way ended before it was done";

// This boot's turn: the boot lock, held to the end of the boot. A boot that had to wait for
// another (or, for a reboot, finds one begun since it was asked for) only joins it: two boots one
// after the other would start every program twice, or end the programs the first one started.
class BootTurn {
 public:
  BootTurn(const host::PanelPaths& paths, std::optional<std::uint64_t> requestedAt) : paths_(paths) {
    if (!host::MakeDirs(paths.Dev())) throw PanelError("cannot make " + paths.Dev());
    lock_ = host::OpenFile(paths.BootLock(), host::kWrite | host::kCreate);
    if (!lock_.ok()) throw PanelError("cannot open " + paths.BootLock());
    const bool free = host::LockFile(lock_.get(), host::LockKind::Exclusive, false);
    if (!free && !host::LockFile(lock_.get(), host::LockKind::Exclusive)) throw PanelError("cannot lock " + paths.BootLock());
    state_ = ReadBootState(paths);
    joined_ = requestedAt ? state_.begun > *requestedAt : !free;
    // The lock is ours now, so a boot still marked as booting, or one that ended before it was
    // done, died on the way (killed, interrupted): it started nothing that can be joined, and this
    // boot boots by itself.
    if (joined_ && (state_.outcome == "booting" || state_.why == kEndedEarly)) joined_ = false;
    if (joined_) {
      if (state_.outcome != "ok") throw PanelError(state_.why.empty() ? "the boot under way failed" : state_.why);
      return;
    }
    ++state_.begun;
    Write("booting", "");
  }
  ~BootTurn() {
    if (!joined_ && !ended_) Write("failed", kEndedEarly);
  }
  BootTurn(const BootTurn&) = delete;
  BootTurn& operator=(const BootTurn&) = delete;

  bool Joined() const { return joined_; }
  void Done() { Write("ok", ""); }
  void Failed(const std::string& why) { Write("failed", why); }

 private:
  void Write(const std::string& outcome, const std::string& why) {
    ended_ = outcome != "booting";
    host::WriteFileAtomic(paths_.BootState(), std::to_string(state_.begun) + " " + outcome + "\n" + why);
  }

  host::PanelPaths paths_;
  host::Fd lock_;
  BootState state_;
  bool joined_ = false;
  bool ended_ = false;
};

}  // namespace

struct BootLockHold::Held {
  host::Fd lock;
};

BootLockHold::BootLockHold() : held_(std::make_unique<Held>()) {
  const auto paths = detail::PathsOf(Panel::Current());
  if (!host::MakeDirs(paths.Dev())) throw PanelError("cannot make " + paths.Dev());
  held_->lock = host::OpenFile(paths.BootLock(), host::kWrite | host::kCreate);
  if (!held_->lock.ok()) throw PanelError("cannot open " + paths.BootLock());
  if (!host::LockFile(held_->lock.get(), host::LockKind::Exclusive, false))
    throw PanelError("a boot of the panel is under way");
}

BootLockHold::~BootLockHold() = default;

std::uint64_t BootsBegun() { return ReadBootState(detail::PathsOf(Panel::Current())).begun; }

void SetRebootHandler(std::function<void()> handler) {
  std::lock_guard lock(gRebootMutex);
  RebootHandler() = std::move(handler);
}

BootReport BootPanel(std::optional<std::uint64_t> rebootRequestedAt) {
  auto& panel = Panel::Current();
  const auto paths = detail::PathsOf(panel);
  BootTurn turn(paths, rebootRequestedAt);
  if (turn.Joined()) return BootReport{{}, {}, true};
  detail::MarkBooting(panel);
  struct Booted {
    const Panel& panel;
    ~Booted() { detail::UnmarkBooting(panel); }
  } booted{panel};
  EndAllPanelProcesses(PanelEnding::Reboot);
  CloseRegistryStore();
  host::EmptyFolder(paths.Run());
  detail::ResetWindowState();
  BootLog log(paths.BootLog());
  log.Line("boot");
  panel.ReloadConfig();
  // A damaged image leaves the panel dark: nothing starts.
  std::optional<OsImageIdentity> kernel;
  try {
    kernel = detail::CheckBootImages(panel);
  } catch (const PanelError& e) {
    log.Line(std::string("boot failed: ") + e.what());
    turn.Failed(e.what());
    throw;
  }
  const bool rebuilt = detail::RegistryStoreMissing();
  DropVolatileRegistryKeys();
  if (rebuilt && kernel) {
    // A registry rebuilt from rom/ is the one of the image that now runs: it reports the image and
    // holds what the image's own registry carries.
    WriteImageRegistry(*kernel);
    log.Line("registry rebuilt: HKLM\\ORVA of the kernel image " + FormatOsImageIdentity(*kernel));
  }
  // The image mounts the memory card only in the format it reads; the storage profile of its
  // registry says whether a card in another format is formatted.
  if (kernel)
    for (const auto& line : detail::storage::CheckCardFormat(panel, kernel->number)) log.Line(line);

  CopyIntoSystemFolder(log);

  detail::StartDisplayKeeper(panel);
  BootReport report;
  std::map<int, bool> started;
  for (const auto& entry : ReadLaunchEntries(log)) {
    std::string label = "Launch" + Number(entry.number) + " \"" + detail::ToUtf8(entry.command) + "\"";
    // Entries start in ascending order, so a dependency has had its turn; one that did not start
    // is noted and the entry starts all the same (nothing would ever satisfy it).
    for (int d : entry.depends)
      if (!started[d]) log.Line(label + ": dependency " + Number(d) + " did not start");
    // The value names the program itself, not a command line: a folder with a blank in its name
    // ("\MMCMemory\Tessaryn Runtime\...") starts as it stands.
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(entry.command.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
      DWORD error = GetLastError();
      std::string why = error == ERROR_BAD_EXE_FORMAT ? "not in the program map"
                        : error == ERROR_FILE_NOT_FOUND ? "no such program"
                                                         : "cannot start";
      log.Line(label + ": skipped, " + why + " (error " + std::to_string(error) + ")");
      report.skipped.push_back(entry.command + L": " + detail::FromUtf8(why));
      continue;
    }
    log.Line(label + ": started, pid " + std::to_string(pi.dwProcessId));
    started[entry.number] = true;
    report.started.push_back(entry.command);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  log.Line("boot done");
  turn.Done();
  return report;
}

DWORD SetSystemPowerState(LPCWSTR, DWORD state, DWORD) {
  if (!(state & POWER_STATE_RESET)) return ERROR_SUCCESS;
  {
    std::lock_guard lock(gRebootMutex);
    if (RebootHandler()) {
      auto handler = RebootHandler();
      handler();
      return ERROR_SUCCESS;
    }
  }
  try {
    auto& panel = Panel::Current();
    // The boot host must outlive this process, which it ends: its own session, no panel identity.
    host::SpawnRequest request;
    request.program = detail::HostProgramDir() + "/stub_runtime";
    // A boot begun after this request (`panel boot` meanwhile) is the reboot asked for.
    request.args = {"--reboot", std::to_string(BootsBegun())};
    for (auto& entry : host::Environment())
      if (entry.rfind("PANEL_", 0) != 0) request.env.push_back(std::move(entry));
    request.env.push_back("PANEL_ROOT=" + panel.Root());
    request.newSession = true;
    request.output = detail::PathsOf(panel).RebootLog();
    int pid = host::Spawn(request);
    if (pid < 0) return ERROR_FILE_NOT_FOUND;
    // The host is reaped by whoever outlives it; a panel process is ended by the reboot itself.
    std::thread([pid] { host::WaitExit(pid); }).detach();
    if (detail::SelfRecord()) {
      for (int i = 0; i < 300; ++i) host::SleepMs(100);
      return ERROR_GEN_FAILURE;  // the reboot did not come
    }
    return ERROR_SUCCESS;
  } catch (const PanelError&) {
    return ERROR_NOT_READY;
  }
}

}  // namespace ce
