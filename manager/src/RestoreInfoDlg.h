// The restore details page: the description of the loaded repository in a read-only text box, and
// Back to the restore page.
#pragma once

#include <string>

#include "Page.h"
#include "PageHost.h"

class CRestoreInfoDlg : public CPage {
 public:
  explicit CRestoreInfoDlg(PageHost& host);
  void SetText(const std::wstring& text);

 protected:
  bool OnPageMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;
};
