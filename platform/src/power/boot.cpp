// The panel's reboot and boot.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cwctype>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "ce/panel.h"
#include "ce/power.h"
#include "ce/process.h"
#include "ce/registry.h"
#include "internal.h"
#include "power/boot_image.h"
#include "devices/storage/Stores.h"
#include "process/process_table.h"
#include "window/window_core.h"

extern char** environ;

namespace ce {
namespace {

std::mutex gRebootMutex;
std::function<void()>& RebootHandler() {
  static auto* handler = new std::function<void()>;
  return *handler;
}

class BootLog {
 public:
  explicit BootLog(const std::string& path) : file_(std::fopen(path.c_str(), "a")) {}
  ~BootLog() {
    if (file_) std::fclose(file_);
  }
  BootLog(const BootLog&) = delete;
  BootLog& operator=(const BootLog&) = delete;
  void Line(const std::string& text) {
    if (!file_) return;
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
    std::fprintf(file_, "%s %s\n", stamp, text.c_str());
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

void EmptyFolder(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (auto& name : names) detail::HostRemoveTree(dir + "/" + name);
}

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

}  // namespace

void SetRebootHandler(std::function<void()> handler) {
  std::lock_guard lock(gRebootMutex);
  RebootHandler() = std::move(handler);
}

BootReport BootPanel() {
  auto& panel = Panel::Current();
  EndAllPanelProcesses(PanelEnding::Reboot);
  CloseRegistryStore();
  EmptyFolder(panel.RunDir());
  detail::ResetWindowState();
  BootLog log(panel.RunDir() + "/boot.log");
  log.Line("boot");
  panel.ReloadConfig();
  // A damaged image leaves the panel dark: nothing starts.
  std::optional<OsImageIdentity> kernel;
  try {
    kernel = detail::CheckBootImages(panel);
  } catch (const PanelError& e) {
    log.Line(std::string("boot failed: ") + e.what());
    throw;
  }
  const bool rebuilt = detail::RegistryStoreMissing();
  DropVolatileRegistryKeys();
  if (rebuilt && kernel) {
    // A registry rebuilt from rom/ reports the image that now runs.
    detail::RecordImageIdentity(*kernel);
    log.Line("registry rebuilt: HKLM\\ORVA of the kernel image " + FormatOsImageIdentity(*kernel));
  }
  // The image mounts the memory card only in the format it reads; the storage profile of its
  // registry says whether a card in another format is formatted.
  if (kernel)
    for (const auto& line : detail::storage::CheckCardFormat(panel, kernel->number)) log.Line(line);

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
    std::string host = detail::HostProgramDir() + "/stub_runtime";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (entry.rfind("PANEL_", 0) != 0) env.push_back(entry);
    }
    env.push_back("PANEL_ROOT=" + panel.Root());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg = "--reboot";
    char* argv[] = {host.data(), arg.data(), nullptr};
    std::string log = panel.DevDir() + "/reboot.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, host.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return ERROR_FILE_NOT_FOUND;
    // The host is reaped by whoever outlives it; a panel process is ended by the reboot itself.
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
    if (detail::SelfRecord()) {
      for (int i = 0; i < 300; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return ERROR_GEN_FAILURE;  // the reboot did not come
    }
    return ERROR_SUCCESS;
  } catch (const PanelError&) {
    return ERROR_NOT_READY;
  }
}

}  // namespace ce
