// What the screen shows beyond the windows themselves: the cursor's display count (run/cursor,
// panel-wide) and stock brushes; and the host's view of the top-level windows.
#include <cstdlib>
#include <mutex>

#include "ce/panel.h"
#include "window/window_core.h"

namespace ce {
namespace {

std::string RunDirOrEmpty() {
  try {
    return Panel::Current().RunDir();
  } catch (const PanelError&) {
    return "";
  }
}

int ReadCount(const std::string& path) {
  auto text = detail::HostReadFile(path);
  return text ? std::atoi(text->c_str()) : 0;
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
  const std::string runDir = RunDirOrEmpty();
  if (runDir.empty()) {
    std::lock_guard lock(gLocalMutex);
    return gLocalCount += show ? 1 : -1;
  }
  detail::HostFileLock lock(runDir + "/cursor.lock");
  const int count = ReadCount(runDir + "/cursor") + (show ? 1 : -1);
  detail::HostWriteFileAtomic(runDir + "/cursor", std::to_string(count) + "\n");
  return count;
}

int CursorDisplayCount() {
  const std::string runDir = RunDirOrEmpty();
  if (runDir.empty()) {
    std::lock_guard lock(gLocalMutex);
    return gLocalCount;
  }
  return ReadCount(runDir + "/cursor");
}

std::vector<PanelWindow> ListPanelWindows() {
  std::vector<PanelWindow> out;
  for (const auto& r : detail::LiveWindowRecords())
    if (r.topLevel) out.push_back(PanelWindow{r.hwnd, r.pid, r.className, r.title, r.style, r.exStyle, r.rect});
  return out;
}

}  // namespace ce
