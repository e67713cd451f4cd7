// What the hidden window calls for a message that has a handler.
#pragma once

#include "ce/types.h"

namespace wendix {

class MESSAGEHANDLER {
 public:
  virtual ~MESSAGEHANDLER() = default;
  // The answer becomes the window procedure's result.
  virtual ce::LRESULT Invoke(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) = 0;
};

}  // namespace wendix
