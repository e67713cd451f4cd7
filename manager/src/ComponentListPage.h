// The backup and restore pages: a heading, Run and Back, and the components dialog in a clipping
// window 30 pixels below the top, moved up and down by the page's scroll bar (1037).
#pragma once

#include "ClippingWnd.h"
#include "Page.h"
#include "ce/ce.h"

class CComponentListPage : public CPage {
 public:
  CComponentListPage(int templateId, PageHost& host) : CPage(templateId, host) {}

  ce::HWND ClippingWindow() const { return clipping_.Handle(); }
  // After the components dialog changed its height: the list back at the top, the scroll bar's
  // range the new height.
  void OnListResized() { LayOut(); }
  // The list back at its top (a page opened anew does not show where the last one was scrolled to).
  void ScrollToTop() { LayOut(); }

 protected:
  // The dialog inside the clipping window; created with the page.
  virtual ce::Dialog& ComponentsDialog() = 0;
  // After the list is laid out.
  virtual void OnInitPage() {}
  // A button of the page (Run, Back, …); true when handled.
  virtual bool OnButton(int id) = 0;

 private:
  bool OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) final;
  void LayOut();
  void Scroll(ce::WORD code, int position);

  CClippingWnd clipping_;
};
