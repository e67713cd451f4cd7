// Panel-wide window state under run/: window handles, registered messages, the records of the
// windows that other processes can reach, and the processes that hold mouse hooks.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

#include "ce/panel.h"
#include "process/process_table.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

std::string RunDirOrEmpty() {
  try {
    return Panel::Current().RunDir();
  } catch (const PanelError&) {
    return "";
  }
}

using FileLock = HostFileLock;


std::string HandleName(HWND hwnd) {
  std::ostringstream s;
  s << std::hex << reinterpret_cast<std::uintptr_t>(hwnd);
  return s.str();
}

std::optional<WindowRecord> ParseRecord(HWND hwnd, const std::string& text) {
  std::istringstream in(text);
  std::string head, cls, title;
  if (!std::getline(in, head, '\t') || !std::getline(in, cls, '\t')) return std::nullopt;
  std::getline(in, title);
  WindowRecord r{};
  r.hwnd = hwnd;
  int top = 0;
  std::istringstream h(head);
  if (!(h >> r.pid >> r.start >> r.threadId >> top)) return std::nullopt;
  r.topLevel = top != 0;
  h >> r.style >> r.exStyle >> r.rect.left >> r.rect.top >> r.rect.right >> r.rect.bottom;
  try {
    r.className = UnescapeLine(cls);
    r.title = UnescapeLine(title);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return r;
}

struct HandleBlock {
  std::string runDir;
  std::uintptr_t next = 0, end = 0;
};
std::mutex gHandleMutex;

struct MessageCache {
  std::string runDir;
  std::map<std::wstring, UINT> ids;
};
std::mutex gMessageMutex;

}  // namespace

HandleBlock gBlock;
MessageCache gMessages;

HWND AllocateWindowHandle() {
  auto& block = gBlock;
  std::lock_guard lock(gHandleMutex);
  std::string runDir = RunDirOrEmpty();
  if (runDir != block.runDir || block.next >= block.end) {
    constexpr std::uintptr_t kBlock = 64, kFirst = 0x10000;
    std::uintptr_t first = kFirst;
    if (!runDir.empty()) {
      // Handles are unique in the whole panel: each process takes a block at a time.
      FileLock fileLock(runDir + "/hwnd.lock");
      if (auto text = HostReadFile(runDir + "/hwnd.next")) first = std::max<std::uintptr_t>(std::stoull(*text), kFirst);
      HostWriteFileAtomic(runDir + "/hwnd.next", std::to_string(first + kBlock));
    } else if (block.runDir.empty() && block.end) {
      first = block.end;
    }
    block = HandleBlock{runDir, first, first + kBlock};
  }
  std::uintptr_t value = block.next;
  block.next += 4;  // never 0xFFFF, never odd
  return reinterpret_cast<HWND>(value);
}

void ResetWindowState() {
  std::uintptr_t highest = 0;
  auto windows = LocalWindows();
  for (auto& w : windows) highest = std::max(highest, reinterpret_cast<std::uintptr_t>(w->hwnd));
  {
    std::lock_guard lock(gHandleMutex);
    gBlock = HandleBlock{};
    std::string runDir = RunDirOrEmpty();
    // Windows this process still has keep their handles: new ones are taken above them.
    if (!runDir.empty() && highest) HostWriteFileAtomic(runDir + "/hwnd.next", std::to_string(highest + 4));
  }
  {
    std::lock_guard lock(gMessageMutex);
    gMessages = MessageCache{};
  }
  ResetListener();
  for (auto& w : windows) UpdateWindowRecord(*w);
  if (!windows.empty()) EnsureListener();
}

namespace {
// Writers replace records alone; listings share the lock, so none misses a record replaced meanwhile.
std::string WindowsLockPath(const std::string& runDir) { return runDir + "/windows/.lock"; }
}  // namespace

void WriteWindowRecord(const WindowRecord& r) {
  std::string runDir = RunDirOrEmpty();
  if (runDir.empty()) return;
  HostMakeDirs(runDir + "/windows");
  HostFileLock lock(WindowsLockPath(runDir));
  std::ostringstream s;
  s << r.pid << ' ' << r.start << ' ' << r.threadId << ' ' << (r.topLevel ? 1 : 0) << ' ' << r.style << ' ' << r.exStyle
    << ' ' << r.rect.left << ' ' << r.rect.top << ' ' << r.rect.right << ' ' << r.rect.bottom << '\t'
    << EscapeLine(r.className) << '\t' << EscapeLine(r.title) << '\n';
  HostWriteFileAtomic(runDir + "/windows/" + HandleName(r.hwnd), s.str());
}

void RemoveWindowRecord(HWND hwnd) {
  std::string runDir = RunDirOrEmpty();
  if (!runDir.empty()) ::unlink((runDir + "/windows/" + HandleName(hwnd)).c_str());
}

std::optional<WindowRecord> ReadWindowRecord(HWND hwnd) {
  std::string runDir = RunDirOrEmpty();
  if (runDir.empty() || !hwnd) return std::nullopt;
  auto text = HostReadFile(runDir + "/windows/" + HandleName(hwnd));
  if (!text) return std::nullopt;
  auto r = ParseRecord(hwnd, *text);
  if (!r || !HostProcessAlive(static_cast<int>(r->pid), r->start)) return std::nullopt;
  return r;
}

std::vector<WindowRecord> LiveWindowRecords() {
  std::vector<WindowRecord> out;
  std::string runDir = RunDirOrEmpty();
  if (runDir.empty()) return out;
  std::string dirPath = runDir + "/windows";
  if (!HostIsDir(dirPath)) return out;
  HostFileLock lock(WindowsLockPath(runDir), true);
  DIR* dir = ::opendir(dirPath.c_str());
  if (!dir) return out;
  std::map<std::pair<DWORD, std::uint64_t>, bool> alive;
  std::vector<std::string> stale;
  while (auto* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || std::strstr(e->d_name, ".tmp.")) continue;  // a record being written
    std::string name = e->d_name;
    auto text = HostReadFile(dirPath + "/" + name);
    if (!text) continue;
    std::uintptr_t value = 0;
    try {
      value = std::stoull(name, nullptr, 16);
    } catch (const std::exception&) {
      continue;
    }
    auto r = ParseRecord(reinterpret_cast<HWND>(value), *text);
    if (!r) continue;
    auto key = std::make_pair(r->pid, r->start);
    auto it = alive.find(key);
    if (it == alive.end()) it = alive.emplace(key, HostProcessAlive(static_cast<int>(r->pid), r->start)).first;
    if (it->second) out.push_back(std::move(*r));
    else stale.push_back(name);
  }
  ::closedir(dir);
  // Windows of processes that ended without cleaning up.
  for (auto& name : stale) ::unlink((dirPath + "/" + name).c_str());
  std::sort(out.begin(), out.end(), [](const WindowRecord& a, const WindowRecord& b) {
    return reinterpret_cast<std::uintptr_t>(a.hwnd) > reinterpret_cast<std::uintptr_t>(b.hwnd);
  });
  return out;
}

void SetHookMarker(bool present) {
  std::string runDir = RunDirOrEmpty();
  if (runDir.empty()) return;
  std::string path = runDir + "/hooks/" + std::to_string(::getpid());
  if (!present) {
    ::unlink(path.c_str());
    return;
  }
  HostMakeDirs(runDir + "/hooks");
  auto start = HostProcessStart(static_cast<int>(::getpid()));
  HostWriteFileAtomic(path, std::to_string(start.value_or(0)));
}

std::vector<std::pair<DWORD, std::uint64_t>> HookedProcesses() {
  std::vector<std::pair<DWORD, std::uint64_t>> out;
  std::string runDir = RunDirOrEmpty();
  if (runDir.empty()) return out;
  DIR* dir = ::opendir((runDir + "/hooks").c_str());
  if (!dir) return out;
  while (auto* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    auto text = HostReadFile(runDir + "/hooks/" + e->d_name);
    try {
      DWORD pid = static_cast<DWORD>(std::stoul(e->d_name));
      std::uint64_t start = text ? std::stoull(*text) : 0;
      if (HostProcessAlive(static_cast<int>(pid), start)) out.emplace_back(pid, start);
    } catch (const std::exception&) {
    }
  }
  ::closedir(dir);
  return out;
}

}  // namespace detail

UINT RegisterWindowMessageW(LPCWSTR name) {
  using namespace detail;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring key = FoldCase(name);
  auto& cache = gMessages;
  std::lock_guard lock(gMessageMutex);
  std::string runDir = RunDirOrEmpty();
  if (runDir != cache.runDir) cache = MessageCache{runDir, {}};
  if (auto it = cache.ids.find(key); it != cache.ids.end()) return it->second;
  UINT id = 0;
  if (runDir.empty()) {
    id = WM_REGISTERED_FIRST + static_cast<UINT>(cache.ids.size());
  } else {
    // The table is shared by every panel process: read and extend it under its lock.
    FileLock fileLock(runDir + "/messages.lock");
    std::string table = HostReadFile(runDir + "/messages").value_or("");
    std::istringstream in(table);
    std::string line;
    UINT next = WM_REGISTERED_FIRST;
    while (std::getline(in, line)) {
      auto space = line.find(' ');
      if (space == std::string::npos) continue;
      UINT lineId = static_cast<UINT>(std::stoul(line.substr(0, space), nullptr, 16));
      std::wstring lineName = UnescapeLine(line.substr(space + 1));
      cache.ids[FoldCase(lineName)] = lineId;
      next = std::max(next, lineId + 1);
      if (FoldCase(lineName) == key) id = lineId;
    }
    if (!id) {
      if (next > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      id = next;
      std::ostringstream s;
      s << std::hex << std::uppercase << id << ' ' << EscapeLine(name) << '\n';
      if (!HostWriteFileAtomic(runDir + "/messages", table + s.str())) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
      }
    }
  }
  cache.ids[key] = id;
  return id;
}

}  // namespace ce
