// An object that handles one of the helper's registered messages.
#pragma once

#include "ce/types.h"

class IPCMessageHandler {
 public:
  // The answer becomes the window procedure's result (what a sender of the message gets back).
  virtual ce::LRESULT HandleMessage(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) = 0;
  virtual ~IPCMessageHandler() = default;
};
