// A second panel process for the user-activity tests: `misc_activity activity|idle` signals the
// user's activity or idleness on the panel in PANEL_ROOT.
#include <string>

#include "ce/devmgr.h"
#include "panel/input.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string what = argv[1];
  if (what == "activity") ce::SignalUserActivity();
  else if (what == "idle") ce::SignalUserIdle();
  else return 2;
  return 0;
}
