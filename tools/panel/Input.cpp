// panel input DIR touch X Y | activity | idle
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"
#include "ce/devmgr.h"

namespace panel {
namespace {

// Parses a decimal coordinate from 0 to 100000 and throws a "bad X" or "bad Y" error otherwise.
// The empty check is needed because strtol on "" stops at once with *end as the terminator and v
// as 0, which would otherwise pass. Text like "12a" leaves end on 'a' and is refused, and "-5"
// fails the range test.
int Coordinate(const std::string& text, const char* what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end || v < 0 || v > 100000) throw std::runtime_error(std::string("bad ") + what + " \"" + text + "\"");
  return static_cast<int>(v);
}

}  // namespace

int Input(const Args& args) {
  const char* usage = "usage: panel input DIR touch X Y | activity | idle";
  if (args.size() < 2) throw std::runtime_error(usage);
  const std::string& what = args[1];
  if (what == "touch") {
    if (args.size() != 4) throw std::runtime_error(usage);
    // Both coordinates are checked before the panel is opened, so bad numbers fail without
    // touching it.
    int x = Coordinate(args[2], "X"), y = Coordinate(args[3], "Y");
    UsePanel(args[0]);
    // A touch is first signalled as user activity, then fed. The count FeedTouch returns is
    // printed as the number of panel processes it reached.
    ce::SignalUserActivity();
    int reached = ce::FeedTouch(x, y);
    std::printf("touch %d,%d reached %d panel processes\n", x, y, reached);
    return 0;
  }
  // activity and idle take no further arguments. A third argument, like any other word, falls
  // through to the usage error below.
  if ((what == "activity" || what == "idle") && args.size() == 2) {
    UsePanel(args[0]);
    if (what == "activity") ce::SignalUserActivity();
    else ce::SignalUserIdle();
    std::printf("user %s\n", what == "activity" ? "active" : "idle");
    return 0;
  }
  throw std::runtime_error(usage);
}

}  // namespace panel
