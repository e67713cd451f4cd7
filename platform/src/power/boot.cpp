// The panel's reboot and boot.
#include <algorithm>
#include <ctime>
#include <cwctype>
#include <map>
#include <mutex>
#include <thread>

#include "panel/panel.h"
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

}  // namespace

void SetRebootHandler(std::function<void()> handler) {
  std::lock_guard lock(gRebootMutex);
  RebootHandler() = std::move(handler);
}

BootReport BootPanel() {
  auto& panel = Panel::Current();
  const auto paths = detail::PathsOf(panel);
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
    request.args = {"--reboot"};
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
