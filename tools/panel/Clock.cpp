// panel clock DIR manual | real | advance MS | show, panel screen DIR
#include <cstdio>
#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"
#include "ce/window.h"
#include "panel/clock.h"
#include "panel/screen.h"

namespace panel {

int Clock(const Args& args) {
  const char* usage = "usage: panel clock DIR manual | real | advance MS | show";
  if (args.size() < 2) throw std::runtime_error(usage);
  const std::string& what = args[1];
  // "manual" and "real" take no further argument; any other argument count falls through to the
  // usage error at the end.
  if ((what == "manual" || what == "real") && args.size() == 2) {
    UsePanel(args[0]);
    ce::SetPanelManualClock(what == "manual");
    // The mode applies only to programs started after the change, which is why the message asks
    // for a boot.
    std::printf("%s clock (from the next program started; boot the panel)\n", what.c_str());
    return 0;
  }
  if (what == "show" && args.size() == 2) {
    UsePanel(args[0]);
    // No reading means the panel runs on the real clock.
    if (auto reading = ce::PanelManualClockReading())
      std::printf("manual %llu\n", static_cast<unsigned long long>(*reading));
    else
      std::printf("real\n");
    return 0;
  }
  if (what == "advance" && args.size() == 3) {
    const std::string& n = args[2];
    unsigned long long ms = 0;
    // At most 12 digits keeps ms at or below 999999999999, so it cannot overflow; there is no
    // other upper bound.
    bool digits = !n.empty() && n.size() <= 12;
    for (char c : n) {
      if (c < '0' || c > '9') digits = false;
      if (digits) ms = ms * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits) throw std::runtime_error("MS must be a whole number of milliseconds (at most 12 digits)");
    UsePanel(args[0]);
    std::printf("manual %llu\n", static_cast<unsigned long long>(ce::AdvancePanelManualClock(ms)));
    return 0;
  }
  throw std::runtime_error(usage);
}

int Screen(const Args& args) {
  // Two arguments hand the whole command to ScreenWatch, which handles "watch" and "follow".
  if (args.size() == 2) return ScreenWatch(args);
  if (args.size() != 1) throw std::runtime_error("usage: panel screen DIR [watch | follow]");
  UsePanel(args[0]);
  const int count = ce::CursorDisplayCount();
  // A display count of zero or more means the cursor is shown; a negative count means it is
  // hidden.
  std::printf("cursor %s (%d)\n", count >= 0 ? "shown" : "hidden", count);
  std::printf("%8s %8s %-7s %-21s %s\n", "HWND", "PID", "SHOWN", "RECT", "CLASS  TITLE");
  for (const auto& w : ce::ListPanelWindows()) {
    char rect[64];
    // Width and height come from the edges: left 10 and right 110 give a width of 100.
    std::snprintf(rect, sizeof rect, "%d,%d %dx%d", w.rect.left, w.rect.top, w.rect.right - w.rect.left,
                  w.rect.bottom - w.rect.top);
    // The window handle is printed in hex through its integer value.
    std::printf("%8lx %8u %-7s %-21s %s  %s\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(w.hwnd)),
                w.pid, (w.style & ce::WS_VISIBLE) ? "yes" : "no", rect, Narrow(w.className).c_str(),
                Narrow(w.title).c_str());
  }
  return 0;
}

}  // namespace panel
