// An empty child window that clips the components dialog scrolled inside it.
#pragma once

#include "ce/ce.h"

class CClippingWnd : public ce::Dialog {
 public:
  CClippingWnd();

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;
};
