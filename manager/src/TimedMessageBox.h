// A message box that counts down and answers by itself when the time runs out.
#pragma once

#include <string>

#include "ce/ce.h"

constexpr int kTimedBoxOk = 1;     // OK only
constexpr int kTimedBoxYesNo = 0;  // YES and NO

// Modal over the active window. 1 for OK or YES; 2 when the time ran out; NO or the cancel command
// give 0 in a Yes/No box and 1 in an OK box.
int ShowTimedMessageBox(const std::wstring& message, const std::wstring& title, int type, int seconds,
                        const std::wstring& countdownText);

class CTimedMsgBoxDlg : public ce::Dialog {
 public:
  CTimedMsgBoxDlg(std::wstring message, std::wstring title, int type, int seconds, std::wstring countdownText);

 protected:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) override;

 private:
  void CountDown();
  std::wstring message_;
  std::wstring title_;
  int type_;
  int seconds_;
  std::wstring countdownText_;
  int counter_ = 0;
};
