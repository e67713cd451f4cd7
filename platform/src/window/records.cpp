// Panel-wide window state under run/: window handles, registered messages, the records of the
// windows that other processes can reach, and the processes that hold mouse hooks. Each is a panel
// table (host/table.h).
#include <algorithm>
#include <map>
#include <sstream>

#include "host/process.h"
#include "host/table.h"
#include "panel/panel.h"
#include "process/process_table.h"
#include "window/window_core.h"

namespace ce {
namespace detail {
namespace {

// Returns nothing when there is no current panel.
std::optional<host::PanelPaths> CurrentPaths() {
  try {
    return PathsOf(Panel::Current());
  } catch (const PanelError&) {
    return std::nullopt;
  }
}

// Lowercase hex with no leading zeros, so 0 gives "0" and 0x10040 gives "10040".
std::string Hex(std::uint64_t value) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 15]);
    value >>= 4;
  } while (value);
  return out;
}

// Accepts either case, with 1 to 16 digits so the value cannot overflow; "1A" gives 26. Any other
// character rejects the whole text.
std::optional<std::uint64_t> ParseHex(const std::string& text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint64_t>(digit);
  }
  return value;
}

// pid, start, thread and top are required, and without any of them there is no record. The rect
// must hold four integers or it stays zero.
std::optional<WindowRecord> ParseRecord(HWND hwnd, const std::string& text) {
  auto record = host::Record::Parse(text);
  auto pid = record.Number("pid"), start = record.Number("start"), thread = record.Number("thread"),
       top = record.Number("top");
  if (!pid || !start || !thread || !top) return std::nullopt;
  WindowRecord r{};
  r.hwnd = hwnd;
  r.pid = static_cast<DWORD>(*pid);
  r.start = *start;
  r.threadId = static_cast<DWORD>(*thread);
  r.topLevel = *top != 0;
  r.className = record.Text("class");
  r.title = record.Text("title");
  // Records written before the style and place were kept have none: zero then.
  r.style = static_cast<DWORD>(record.Number("style").value_or(0));
  r.exStyle = static_cast<DWORD>(record.Number("exstyle").value_or(0));
  if (auto rect = record.Get("rect")) {
    std::istringstream in(*rect);
    RECT place{};
    if (in >> place.left >> place.top >> place.right >> place.bottom) r.rect = place;
  }
  return r;
}

// The handle range [next, end) taken for the panel root.
struct HandleBlock {
  std::string root;
  std::uintptr_t next = 0, end = 0;
};
std::mutex gHandleMutex;

struct MessageCache {
  std::string root;
  std::map<std::wstring, UINT> ids;
};
std::mutex gMessageMutex;

constexpr const char* kWindowCounter = host::PanelPaths::kWindowBlocks;

}  // namespace

HandleBlock gBlock;
MessageCache gMessages;

std::string WindowRecordName(HWND hwnd) { return Hex(reinterpret_cast<std::uintptr_t>(hwnd)); }

// A new block is taken when the panel changed or the block is used up. 64 values in steps of 4
// give 16 handles, so a block starting at 0x10000 yields 0x10000 to 0x1003C. Without a panel,
// blocks start at 0x10000 and then continue from the previous end.
HWND AllocateWindowHandle() {
  auto& block = gBlock;
  std::lock_guard lock(gHandleMutex);
  auto paths = CurrentPaths();
  std::string root = paths ? paths->Root() : "";
  if (root != block.root || block.next >= block.end) {
    constexpr std::uintptr_t kBlock = 64, kFirst = 0x10000;
    std::uintptr_t first = kFirst;
    if (paths) {
      // Handles are unique in the whole panel: each process takes a block at a time.
      if (auto taken = host::PanelTable(paths->Counters()).TakeNumber(kWindowCounter, kFirst, kBlock))
        first = static_cast<std::uintptr_t>(*taken);
    } else if (block.root.empty() && block.end) {
      first = block.end;
    }
    block = HandleBlock{root, first, first + kBlock};
  }
  std::uintptr_t value = block.next;
  block.next += 4;  // never 0xFFFF, never odd
  return reinterpret_cast<HWND>(value);
}

// The panel counter is moved past the highest local handle, so 0x10084 sets it to 0x10088. The
// handle block, message cache and listener are then reset, and the records of local windows are
// rewritten.
void ResetWindowState() {
  std::uintptr_t highest = 0;
  auto windows = LocalWindows();
  for (auto& w : windows) highest = std::max(highest, reinterpret_cast<std::uintptr_t>(w->hwnd));
  {
    std::lock_guard lock(gHandleMutex);
    gBlock = HandleBlock{};
    // Windows this process still has keep their handles: new ones are taken above them.
    if (auto paths = CurrentPaths(); paths && highest) {
      host::PanelTable counters(paths->Counters());
      auto tableLock = counters.Lock();
      counters.SetNumber(kWindowCounter, highest + 4);
    }
  }
  {
    std::lock_guard lock(gMessageMutex);
    gMessages = MessageCache{};
  }
  ResetListener();
  for (auto& w : windows) UpdateWindowRecord(*w);
  if (!windows.empty()) EnsureListener();
}

// The rect is stored as four numbers separated by spaces, the form ParseRecord reads back. It is
// replaced under the table lock.
void WriteWindowRecord(const WindowRecord& r) {
  auto paths = CurrentPaths();
  if (!paths) return;
  host::PanelTable table(paths->Windows());
  host::Record record;
  record.Set("pid", r.pid).Set("start", r.start).Set("thread", r.threadId).Set("top", r.topLevel ? 1 : 0);
  record.Set("style", r.style).Set("exstyle", r.exStyle);
  record.Set("rect", std::to_string(r.rect.left) + " " + std::to_string(r.rect.top) + " " + std::to_string(r.rect.right) +
                         " " + std::to_string(r.rect.bottom));
  record.SetText("class", r.className).SetText("title", r.title);
  auto lock = table.Lock();
  table.Replace(WindowRecordName(r.hwnd), record.Encode());
}

void RemoveWindowRecord(HWND hwnd) {
  if (auto paths = CurrentPaths()) host::PanelTable(paths->Windows()).Remove(WindowRecordName(hwnd));
}

// Gives nothing for a null handle, a missing or unreadable record, or a dead process. Checking
// start as well as pid rejects a reused pid.
std::optional<WindowRecord> ReadWindowRecord(HWND hwnd) {
  auto paths = CurrentPaths();
  if (!paths || !hwnd) return std::nullopt;
  auto text = host::PanelTable(paths->Windows()).Read(WindowRecordName(hwnd));
  if (!text) return std::nullopt;
  auto r = ParseRecord(hwnd, *text);
  if (!r || !HostProcessAlive(static_cast<int>(r->pid), r->start)) return std::nullopt;
  return r;
}

// Records are read under a shared lock, and each (pid, start) is checked once. Records of dead
// processes are removed only after that lock is released. The result is sorted with higher handles
// first.
std::vector<WindowRecord> LiveWindowRecords() {
  std::vector<WindowRecord> out;
  auto paths = CurrentPaths();
  if (!paths) return out;
  host::PanelTable table(paths->Windows());
  if (!host::IsDir(table.Dir())) return out;
  std::map<std::pair<DWORD, std::uint64_t>, bool> alive;
  std::vector<std::string> stale;
  {
    auto lock = table.Lock(host::LockKind::Shared);
    for (const auto& entry : table.List()) {
      auto value = ParseHex(entry.name);
      if (!value) continue;
      auto r = ParseRecord(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*value)), entry.bytes);
      if (!r) continue;
      auto key = std::make_pair(r->pid, r->start);
      auto it = alive.find(key);
      if (it == alive.end()) it = alive.emplace(key, HostProcessAlive(static_cast<int>(r->pid), r->start)).first;
      if (it->second) out.push_back(std::move(*r));
      else stale.push_back(entry.name);
    }
  }
  // Windows of processes that ended without cleaning up.
  for (auto& name : stale) table.Remove(name);
  std::sort(out.begin(), out.end(), [](const WindowRecord& a, const WindowRecord& b) {
    return reinterpret_cast<std::uintptr_t>(a.hwnd) > reinterpret_cast<std::uintptr_t>(b.hwnd);
  });
  return out;
}

// Names the record by pid and stores the process start time, or 0 when it is unknown.
void SetHookMarker(bool present) {
  auto paths = CurrentPaths();
  if (!paths) return;
  host::PanelTable table(paths->Hooks());
  std::string name = std::to_string(host::Pid());
  if (!present) {
    table.Remove(name);
    return;
  }
  auto start = HostProcessStart(host::Pid());
  table.Replace(name, host::Record().Set("start", start.value_or(0)).Encode());
}

// Entries whose names are not numbers are skipped through the stoul exception, and dead processes
// are left out.
std::vector<std::pair<DWORD, std::uint64_t>> HookedProcesses() {
  std::vector<std::pair<DWORD, std::uint64_t>> out;
  auto paths = CurrentPaths();
  if (!paths) return out;
  for (const auto& entry : host::PanelTable(paths->Hooks()).List()) {
    try {
      DWORD pid = static_cast<DWORD>(std::stoul(entry.name));
      std::uint64_t start = host::Record::Parse(entry.bytes).Number("start").value_or(0);
      if (HostProcessAlive(static_cast<int>(pid), start)) out.emplace_back(pid, start);
    } catch (const std::exception&) {
    }
  }
  return out;
}

}  // namespace detail

// Names match regardless of case and map to the same id. Ids are cached per panel root, and with
// no panel they count up from WM_REGISTERED_FIRST by cache size. With a panel, every entry
// refreshes the cache and the next free id is the largest one plus 1. Ids above 0xFFFF are
// ignored, and running past 0xFFFF fails with ERROR_NOT_ENOUGH_MEMORY.
UINT RegisterWindowMessageW(LPCWSTR name) {
  using namespace detail;
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring key = FoldCase(name);
  auto& cache = gMessages;
  std::lock_guard lock(gMessageMutex);
  auto paths = CurrentPaths();
  std::string root = paths ? paths->Root() : "";
  if (root != cache.root) cache = MessageCache{root, {}};
  if (auto it = cache.ids.find(key); it != cache.ids.end()) return it->second;
  UINT id = 0;
  if (!paths) {
    id = WM_REGISTERED_FIRST + static_cast<UINT>(cache.ids.size());
  } else {
    // The table is shared by every panel process: read and extend it under its lock.
    host::PanelTable table(paths->Messages());
    auto tableLock = table.Lock();
    UINT next = WM_REGISTERED_FIRST;
    for (const auto& entry : table.List()) {
      auto lineId = ParseHex(entry.name);
      if (!lineId || *lineId > 0xFFFF) continue;
      std::wstring lineName = FoldCase(host::Record::Parse(entry.bytes).Text("name"));
      cache.ids[lineName] = static_cast<UINT>(*lineId);
      next = std::max(next, static_cast<UINT>(*lineId) + 1);
      if (lineName == key) id = static_cast<UINT>(*lineId);
    }
    if (!id) {
      if (next > 0xFFFF) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      id = next;
      // The entry is named by the hex id and keeps the name as given, with its case unchanged.
      if (!table.Replace(Hex(id), host::Record().SetText("name", name).Encode())) {
        SetLastError(ERROR_WRITE_FAULT);
        return 0;
      }
    }
  }
  cache.ids[key] = id;
  return id;
}

}  // namespace ce
