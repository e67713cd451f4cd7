// A page of the main window: a child dialog that hands its left-button and mouse-move messages on
// to the main window unchanged, so the technician can drag the window from anywhere on it.
#pragma once

#include "PageHost.h"
#include "ce/ce.h"

// True for the messages a drag is made of.
bool IsDragMessage(ce::UINT message);

class CPage : public ce::Dialog {
 public:
  CPage(int templateId, PageHost& host) : ce::Dialog(templateId), host_(host) {}

 protected:
  PageHost& Host() const { return host_; }
  // Every message but the drag messages, which the page has handed on already.
  virtual bool OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) = 0;

 private:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) final;
  PageHost& host_;
};
