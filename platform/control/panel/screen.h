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

}  // namespace ce
