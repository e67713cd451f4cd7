// What the emulated panel's screen holds, seen from outside (control face: `panel screen`, tests).
#pragma once

#include <string>
#include <vector>

#include "ce/window.h"

namespace ce {

// The cursor's display count (0 when nothing changed it since boot).
int CursorDisplayCount();

// The top-level windows of the live panel processes, newest first.
struct PanelWindow {
  HWND hwnd;
  DWORD pid;
  std::wstring className;
  std::wstring title;
  DWORD style;
  DWORD exStyle;
  RECT rect;
};
std::vector<PanelWindow> ListPanelWindows();

// ---- The screen live on a terminal
// A panel program with no terminal of its own and no PANEL_UI draws with the terminal front end on
// the panel's screen: a pseudo-terminal that a keeper process holds from the boot to the next boot or
// shutdown (`panel screen DIR watch` attaches a terminal to it).
//
// The keeper's loop, in a host process of its own (stub_runtime --display); returns when the panel
// ends it.
int RunPanelDisplay();
// Attaches this terminal to the screen of the panel in use: its output shown, keys passed on, a
// repaint at the start; until detachKey is typed, the keeper goes (a reboot, a shutdown), a signal
// ends this process, or (endWhenProgramLeaves) a program seen drawing has gone and no other took
// the screen within a few seconds. Foreign: the screen is kept by another host user than the
// panel's, and nothing was sent to it.
enum class ScreenWatchEnd { Detached, Gone, Interrupted, NoScreen, NoTerminal, Foreign, ProgramLeft };
ScreenWatchEnd WatchPanelScreen(char detachKey, bool endWhenProgramLeaves = false);

}  // namespace ce
