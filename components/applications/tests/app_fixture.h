// Shared helpers of the application components' tests: a panel whose program map plays the HMI
// programs with the stub runtime, repositories written and read through the real managers, and
// small views of the registry, the panel's files and a repository's entries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "OrvaUtils/FlashLock.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/Logger.h"
#include "OrvaUtils/PlatformInfo.h"
#include "OrvaUtils/RegistryExport.h"
#include "OrvaUtils/StringUtils.h"
#include "applications/ApplicationComponents.h"
#include "applications/RestoreArea.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/processes.h"
#include "repository/BackupManager.h"
#include "repository/RestoreManager.h"
#include "repository/VersionBlock.h"
#include "zip/ZipReader.h"

namespace apptest {

namespace reg = OrvaUtils::Registry;
inline const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;
inline const ce::HKEY kCr = ce::HKEY_CLASSES_ROOT;

inline std::string Narrow(const std::wstring& text) { return OrvaUtils::WideToUtf8(text); }

// The message of the OrvaUtils::Exception f throws; "no error" when it returns.
inline std::wstring ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const OrvaUtils::Exception& e) {
    return e.GetMessage();
  }
  return L"no error";
}

// The HMI and remote-access programs as the demo panel maps them: either HMI runtime closes when its
// stop program asks, either remote-access runtime on its close message, unless told to ignore close
// requests.
inline ce::PanelConfig HmiPanelConfig(bool runtimeIgnoresClose = false) {
  ce::PanelConfig config = ce::PanelConfig::Default();
  const std::string stub = ce::testing::ProgramPath("stub_runtime");
  std::vector<std::string> runtime = {"--class", "HmiRuntimeWnd"};
  if (runtimeIgnoresClose) runtime.push_back("--ignore-close");
  config.programs.push_back({L"CastrelHMICE.exe", stub, runtime});
  config.programs.push_back({L"VELMARISstudioHMICE.exe", stub, runtime});
  config.programs.push_back({L"Haltpanel.exe", stub, {"--close-class", "HmiRuntimeWnd"}});
  // Either brand's remote-access runtime closes on its registered message with wParam 3.
  std::vector<std::string> remote = {"--class", "TessarynRuntimeWnd", "--close-message", "TessarynRuntimeIPCMessage",
                                     "--close-wparam", "3"};
  if (runtimeIgnoresClose) remote.push_back("--ignore-close");
  config.programs.push_back({L"TessarynRuntimeCE.exe", stub, remote});
  config.programs.push_back({L"VELMARISconnectRuntimeCE.exe", stub, remote});
  for (const char* program : {"Ferrydock", "Quillroute", "Tamberlo", "Skiffpost", "OldCastrelHMICE", "VestrumHelper"})
    config.programs.push_back({OrvaUtils::Utf8ToWide(std::string(program) + ".exe"), stub,
                               {"--class", std::string(program) + "Wnd"}});
  return config;
}

// The build kind and model code this process runs as, for the length of a test.
class PanelIdentity {
 public:
  PanelIdentity(int kind, std::uint16_t model)
      : kind_(PlatformInfo::Instance().kind), model_(PlatformInfo::Instance().GetPlatformType()) {
    PlatformInfo::Instance().kind = kind;
    PlatformInfo::Instance().SetPlatformType(model);
  }
  ~PanelIdentity() {
    PlatformInfo::Instance().kind = kind_;
    PlatformInfo::Instance().SetPlatformType(model_);
  }

 private:
  int kind_;
  std::uint16_t model_;
};

// A panel playing the HMI programs, the panel clock virtual, and this program running as an ARM
// panel of an ordinary model; the programs it started end with it.
class HmiPanel {
 public:
  explicit HmiPanel(std::uint16_t model = 0x0B15, bool runtimeIgnoresClose = false)
      : HmiPanel(HmiPanelConfig(runtimeIgnoresClose), 2, model) {}
  // A panel with its own program map, this program running as the given build kind.
  HmiPanel(const ce::PanelConfig& config, int kind, std::uint16_t model = 0x0B15)
      : panel_(config), identity_(kind, model) {
    panel_.UseVirtualClock();
    reg::KeyHandle(ce::HKEY_LOCAL_MACHINE, L"init", 0);  // every panel leaves the factory with it
  }
  ~HmiPanel() { ce::EndAllPanelProcesses(); }
  ce::testing::TempPanel& panel() { return panel_; }
  ce::VirtualClock& clock() { return panel_.UseVirtualClock(); }
  std::string Fs() const { return panel_.root() + "/fs"; }
  std::string HostPath(const std::wstring& path) const { return panel_.HostPath(path); }

 private:
  ce::testing::TempPanel panel_;
  PanelIdentity identity_;
};

// The log records written while it lives, at every level.
class LogCapture : public Logger::Listener {
 public:
  LogCapture() : level_(Logger::Instance().level) {
    Logger::Instance().level = 3;
    Logger::Instance().AddListener(this);
  }
  ~LogCapture() override {
    Logger::Instance().RemoveListener(this);
    Logger::Instance().level = level_;
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  void OnRecord(const LogEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += Narrow(event.text) + "\n";
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }
  bool Has(const std::string& part) const { return Text().find(part) != std::string::npos; }

 private:
  std::int32_t level_;
  mutable std::mutex mutex_;
  std::string text_;
};

// ---- files -------------------------------------------------------------------------------------

inline bool Put(const std::wstring& path, const std::string& content) {
  OrvaUtils::FlashLock flash;  // relocked when done: the code under test must unlock it itself
  flash.Unlock(path);
  // Parents first, as an installer would create them.
  for (std::size_t at = path.find(L'\\', 1); at != std::wstring::npos; at = path.find(L'\\', at + 1))
    ce::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
  return ce::testing::PutPanelFile(path, content);
}
inline std::optional<std::string> Get(const std::wstring& path) { return ce::testing::GetPanelFile(path); }
inline bool Exists(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES; }

// A PE image for ARM whose resource section holds the version block of the given file version.
inline std::string VersionedExe(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision) {
  const auto block = repository::version_block::Make(major, minor, build, revision);
  auto put16 = [](std::string& b, std::size_t at, std::uint16_t v) { std::memcpy(b.data() + at, &v, 2); };
  auto put32 = [](std::string& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); };
  std::string rsrc(0x58 + block.size(), '\0');
  put16(rsrc, 14, 1);
  put32(rsrc, 16, 16);
  put32(rsrc, 20, 0x80000018u);
  put16(rsrc, 0x18 + 14, 1);
  put32(rsrc, 0x18 + 16, 1);
  put32(rsrc, 0x18 + 20, 0x80000030u);
  put16(rsrc, 0x30 + 14, 1);
  put32(rsrc, 0x30 + 16, 0x409);
  put32(rsrc, 0x30 + 20, 0x48);
  put32(rsrc, 0x48, 0x1058);
  put32(rsrc, 0x4C, static_cast<std::uint32_t>(block.size()));
  std::memcpy(rsrc.data() + 0x58, block.data(), block.size());
  std::string image(0x400 + rsrc.size(), '\0');
  image[0] = 'M';
  image[1] = 'Z';
  put32(image, 0x3C, 0x40);
  put32(image, 0x40, 0x4550);
  put16(image, 0x44, 0x01C2);
  put16(image, 0x46, 1);
  put16(image, 0x54, 224);
  put16(image, 0x58, 0x10B);
  put32(image, 0x58 + 92, 16);
  put32(image, 0x58 + 96 + 16, 0x1000);
  put32(image, 0x58 + 96 + 20, static_cast<std::uint32_t>(rsrc.size()));
  const std::size_t section = 0x58 + 224;
  std::memcpy(image.data() + section, ".rsrc", 5);
  put32(image, section + 8, static_cast<std::uint32_t>(rsrc.size()));
  put32(image, section + 12, 0x1000);
  put32(image, section + 16, static_cast<std::uint32_t>(rsrc.size()));
  put32(image, section + 20, 0x400);
  std::memcpy(image.data() + 0x400, rsrc.data(), rsrc.size());
  return image;
}

// Every file below a panel folder (host side) but the registry store, relative paths with their
// contents.
inline std::map<std::string, std::string> Tree(const std::string& hostFolder) {
  std::map<std::string, std::string> files;
  const std::string list = ce::testing::RunHostCommand("cd '" + hostFolder + "' 2>/dev/null && find . -type f | sort");
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string path = list.substr(start, end - start);
    // The registry store changes with every flush: registry content is compared through exports.
    // The test program's own log lands in the panel's "\\Windows".
    if (path.size() > 2 && path.rfind("./RegPart/", 0) != 0 && path.rfind("./Windows/log", 0) != 0)
      files[path.substr(2)] = ce::testing::ReadHostFile(hostFolder + "/" + path.substr(2));
    start = end + 1;
  }
  return files;
}

// One line per file: its path, size and a hash of its content, for comparisons that print briefly.
inline std::string Digest(const std::map<std::string, std::string>& tree) {
  std::string out;
  for (const auto& [path, content] : tree)
    out += path + " " + std::to_string(content.size()) + " " + std::to_string(std::hash<std::string>()(content)) + "\n";
  return out;
}

// ---- registry ----------------------------------------------------------------------------------

inline void SetSz(ce::HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& text) {
  reg::KeyHandle key(root, path, 0);
  reg::SetString(key, name, text);
}
inline void SetDw(ce::HKEY root, const std::wstring& path, const std::wstring& name, ce::DWORD value) {
  reg::KeyHandle key(root, path, 0);
  reg::SetDword(key, name, value);
}
inline std::optional<std::wstring> GetSz(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(root, path, name)) return std::nullopt;
  reg::KeyHandle key(root, path);
  std::wstring out;
  reg::GetString(key, name, out);
  return out;
}
inline std::optional<ce::DWORD> GetDw(ce::HKEY root, const std::wstring& path, const std::wstring& name) {
  if (!reg::ValueExists(root, path, name)) return std::nullopt;
  reg::KeyHandle key(root, path);
  ce::DWORD out = 0;
  reg::GetDword(key, name, out);
  return out;
}
inline std::optional<std::vector<std::uint8_t>> GetBin(ce::HKEY root, const std::wstring& path,
                                                       const std::wstring& name) {
  if (!reg::ValueExists(root, path, name)) return std::nullopt;
  reg::KeyHandle key(root, path);
  std::vector<std::uint8_t> out;
  reg::GetBinary(key, name, out);
  return out;
}

// The registry as "key" -> its values' lines, from the .reg export.
inline std::map<std::string, std::string> RegistryByKey() {
  const std::string bytes = reg::ExportRegistry(L"");
  std::wstring text = OrvaUtils::FromUtf16Le(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2,
                                             (bytes.size() - 2) / 2);
  std::map<std::string, std::string> keys;
  std::string key;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (line.size() > 2 && line.front() == L'[' && line.back() == L']') {
      key = Narrow(line.substr(1, line.size() - 2));
      keys[key];
    } else if (!line.empty() && !key.empty()) {
      keys[key] += Narrow(line) + "\n";
    }
  }
  return keys;
}

// Whether a path ("HKEY_LOCAL_MACHINE\\init\\x", or a host path "MMCMemory/a/b" relative to fs/) lies at
// or below a parent given as a registry key or a panel path; case ignored, whole parts only.
inline bool IsInside(const std::string& path, const std::wstring& parent, char separator) {
  std::string p = Narrow(parent);
  if (separator == '/') {
    std::replace(p.begin(), p.end(), '\\', '/');
    if (!p.empty() && p[0] == '/') p.erase(0, 1);
  }
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  const std::string a = lower(path), b = lower(p);
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == separator);
}

// ---- restore areas ---------------------------------------------------------------------------

// What a restore wrote lies inside the area the component declares.
inline void ExpectInsideArea(const repository::RestoreArea& area, const std::map<std::string, std::string>& keysBefore,
                             const std::map<std::string, std::string>& filesBefore, const std::string& fsRoot) {
  auto inside = IsInside;
  for (const auto& [key, values] : RegistryByKey()) {
    auto it = keysBefore.find(key);
    if (it != keysBefore.end() && it->second == values) continue;
    if (key.find("Drivers\\Active") != std::string::npos) continue;  // the tag library's driver bookkeeping
    // The keys on the way to a declared key are created with it; a key of declared values holds them.
    const bool covered = std::any_of(area.registryKeys.begin(), area.registryKeys.end(), [&](const std::wstring& k) {
      return inside(key, k, '\\') || inside(Narrow(k), OrvaUtils::Utf8ToWide(key), '\\');
    }) || std::any_of(area.registryValues.begin(), area.registryValues.end(), [&](const auto& v) {
      return inside(Narrow(v.first), OrvaUtils::Utf8ToWide(key), '\\');
    }) || (!area.bootEntries.empty() && inside("HKEY_LOCAL_MACHINE\\init", OrvaUtils::Utf8ToWide(key), '\\'));
    EXPECT_TRUE(covered) << "written outside the declared keys: " << key;
  }
  for (const auto& [file, content] : Tree(fsRoot)) {
    auto it = filesBefore.find(file);
    if ((it != filesBefore.end() && it->second == content) || file.rfind("RegPart/", 0) == 0) continue;
    const std::vector<std::wstring> places = area.Places();
    const bool covered =
        std::any_of(places.begin(), places.end(), [&](const std::wstring& f) { return inside(file, f, '/'); });
    EXPECT_TRUE(covered) << "written outside the declared folders: " << file;
  }
}

// ---- repositories ------------------------------------------------------------------------------

struct RecordingRepository : repository::ComponentRepository {
  void AddCleanupDirectory(const std::wstring& path) override { cleanup.insert(path); }
  void AddRegistryKey(const std::wstring& key) override { keys.insert(key); }
  void RequireReboot() override { reboot = true; }
  std::set<std::wstring> cleanup;
  std::set<std::wstring> keys;
  bool reboot = false;
};

struct Item {
  std::wstring name;
  std::vector<std::pair<std::wstring, std::wstring>> parameters;
};

inline void RegisterComponents() { repository::RegisterApplicationComponents(); }

// A new repository file (an existing one is replaced, not appended to).
inline void Backup(const std::wstring& file, const std::vector<Item>& items, bool clone = false) {
  RegisterComponents();
  ce::DeleteFileW(file.c_str());
  repository::BackupManager manager(file);
  for (const Item& item : items) {
    repository::Component* component = manager.CreateComponent(item.name);
    for (const auto& [name, value] : item.parameters) component->SetParameter(name, value);
    manager.AddComponent(component);
  }
  clone ? manager.BackupForClone() : manager.Backup();
  manager.Close();
}

struct RestoreResult {
  bool reboot = false;
  std::vector<std::wstring> cleanup;
};

// Restores the named components with their parameters; the loaded component is handed to `inspect`
// (before the restore) when given.
inline RestoreResult Restore(const std::wstring& file, const std::vector<Item>& items,
                             const std::function<void(repository::RestoreComponent&)>& inspect = {}) {
  RegisterComponents();
  repository::RestoreManager manager(file);
  std::vector<repository::RestoreComponent*> chosen;
  for (const Item& item : items) {
    repository::RestoreComponent* component = manager.GetComponent(item.name);
    if (component == nullptr) throw OrvaUtils::Exception(L"cannot load " + item.name);
    for (const auto& [name, value] : item.parameters) component->SetParameter(name, value);
    if (inspect) inspect(*component);
    chosen.push_back(component);
  }
  manager.AddComponentsToRestore(chosen);
  manager.Restore();
  manager.Close();
  RestoreResult result;
  result.reboot = manager.IsRebootRequired();
  manager.GetCleanupDirectories(result.cleanup);
  return result;
}

// The entries of a repository below a folder ("CastrelHMI", "FILESYSTEM"), with backslashes.
inline std::set<std::string> Entries(const std::wstring& file, const std::wstring& folder) {
  zip::ZipReader reader(file);
  std::vector<std::wstring> paths;
  reader.ListSubPaths(paths, folder);
  std::set<std::string> out;
  for (std::wstring path : paths) {
    std::replace(path.begin(), path.end(), L'/', L'\\');
    out.insert(Narrow(path));
  }
  return out;
}

inline std::string ReadEntry(const std::wstring& file, const std::wstring& name) {
  zip::ZipReader reader(file);
  std::vector<std::uint8_t> bytes;
  reader.ReadFileToBuffer(bytes, name);
  return std::string(bytes.begin(), bytes.end());
}

// Replaces index.xml of a repository through the host's zip tool: `edit` changes its text.
inline void EditIndex(const std::string& hostFile, const std::function<void(std::string&)>& edit) {
  const std::string dir = hostFile + ".edit";
  ce::testing::RunHostCommand("rm -rf '" + dir + "' && mkdir -p '" + dir + "'");
  std::string index = ce::testing::RunHostCommand("unzip -p '" + hostFile + "' index.xml");
  edit(index);
  ce::testing::WriteHostFile(dir + "/index.xml", index);
  int status = 0;
  const std::string out =
      ce::testing::RunHostCommand("cd '" + dir + "' && zip -q '" + hostFile + "' index.xml 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  ce::testing::RunHostCommand("rm -rf '" + dir + "'");
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

// ---- processes ---------------------------------------------------------------------------------

// A panel program started by the test; its handle is closed with it.
class Started {
 public:
  explicit Started(ce::HANDLE process) : process_(process) {}
  ~Started() {
    if (process_) ce::CloseHandle(process_);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  // The exit code once the program has ended within the (real) wait, 259 while it runs.
  ce::DWORD ExitCode(int waitMs = 10000) const {
    for (int i = 0; i < waitMs / 10 && Code() == ce::STILL_ACTIVE; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Code();
  }

 private:
  ce::DWORD Code() const {
    ce::DWORD code = 0;
    ce::GetExitCodeProcess(process_, &code);
    return code;
  }
  ce::HANDLE process_;
};

// Starts a panel program and waits until its window is up (with an empty class, only until it is
// listed among the panel's processes).
inline std::unique_ptr<Started> Start(const std::wstring& path, const std::wstring& windowClass) {
  ce::PROCESS_INFORMATION info{};
  const bool started =
      ce::CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, 0, 0, nullptr, nullptr, nullptr, &info);
  EXPECT_TRUE(started) << Narrow(path) << " error " << ce::GetLastError();
  if (!started) return std::make_unique<Started>(nullptr);
  ce::CloseHandle(info.hThread);
  if (windowClass.empty()) {
    const std::wstring image = path.substr(path.find_last_of(L'\\') + 1);
    auto listed = [&] {
      for (const auto& p : ce::ListPanelProcesses())
        if (OrvaUtils::EqualsNoCase(p.image.substr(p.image.find_last_of(L'\\') + 1), image)) return true;
      return false;
    };
    for (int i = 0; i < 1000 && !listed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(listed()) << Narrow(path) << " not listed";
    return std::make_unique<Started>(info.hProcess);
  }
  for (int i = 0; i < 1000 && !ce::FindWindowW(windowClass.c_str(), nullptr); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(ce::FindWindowW(windowClass.c_str(), nullptr), nullptr) << "no window " << Narrow(windowClass);
  return std::make_unique<Started>(info.hProcess);
}

inline bool Runs(const std::wstring& exeName) {
  for (const auto& p : ce::ListPanelProcesses()) {
    const std::wstring file = p.image.substr(p.image.find_last_of(L'\\') + 1);
    if (OrvaUtils::EqualsNoCase(file, exeName)) return true;
  }
  return false;
}

// What the stub runtime playing a program printed (run/log/<image>.log).
inline std::string StubLog(const ce::testing::TempPanel& panel, const std::string& image) {
  return ce::testing::RunHostCommand("cat '" + panel.root() + "/run/log/" + image + ".log' 2>/dev/null");
}

}  // namespace apptest
