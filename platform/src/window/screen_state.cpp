// What the screen shows beyond the windows themselves: the cursor's display count (a record of the
// run/screen table, panel-wide) and stock brushes; and the host's view of the top-level windows.
#include <cstdlib>
#include <mutex>
#include <optional>

#include "host/table.h"
#include "internal.h"
#include "panel/panel.h"
#include "panel/screen.h"
#include "window/window_core.h"

namespace ce {
namespace {

// The current panel's screen table; none without a panel.
std::optional<host::PanelTable> ScreenTable() {
  try {
    return host::PanelTable(detail::PathsOf(Panel::Current()).Screen());
  } catch (const PanelError&) {
    return std::nullopt;
  }
}

// The count may go below zero: kept as signed text.
int ReadCount(const host::PanelTable& table) {
  auto text = table.Read(host::PanelPaths::kCursor);
  if (!text) return 0;
  auto count = host::Record::Parse(*text).Get("count");
  return count ? std::atoi(count->c_str()) : 0;
}

std::mutex gLocalMutex;
int gLocalCount = 0;  // without a panel

// Stock objects are fixed values that name nothing else: odd, so never a window or kernel handle.
constexpr std::uintptr_t kStockBase = 0x7FFF0001;

}  // namespace

HGDIOBJ GetStockObject(int index) {
  switch (index) {
    case WHITE_BRUSH:
    case GRAY_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH:
      return reinterpret_cast<HGDIOBJ>(kStockBase + 2 * static_cast<std::uintptr_t>(index));
    default:
      return nullptr;
  }
}

int ShowCursor(BOOL show) {
  auto table = ScreenTable();
  if (!table) {
    std::lock_guard lock(gLocalMutex);
    return gLocalCount += show ? 1 : -1;
  }
  auto lock = table->Lock();
  const int count = ReadCount(*table) + (show ? 1 : -1);
  table->Replace(host::PanelPaths::kCursor, host::Record().Set("count", std::to_string(count)).Encode());
  return count;
}

int CursorDisplayCount() {
  auto table = ScreenTable();
  if (!table) {
    std::lock_guard lock(gLocalMutex);
    return gLocalCount;
  }
  return ReadCount(*table);
}

std::vector<PanelWindow> ListPanelWindows() {
  std::vector<PanelWindow> out;
  for (const auto& r : detail::LiveWindowRecords())
    if (r.topLevel) out.push_back(PanelWindow{r.hwnd, r.pid, r.className, r.title, r.style, r.exStyle, r.rect});
  return out;
}

}  // namespace ce
