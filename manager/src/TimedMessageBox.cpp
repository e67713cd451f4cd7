/*
 * Shows a modal dialog built from the timed-box template, whose one-second timer counts a number
 * down in the countdown line and ends the dialog with 2 at zero. A button press ends it earlier
 * with its answer.
 */
#include "TimedMessageBox.h"

#include "DialogUtility.h"
#include "Templates.h"

namespace {
constexpr ce::UINT_PTR kTimerId = 1;
}

CTimedMsgBoxDlg::CTimedMsgBoxDlg(std::wstring message, std::wstring title, int type, int seconds,
                                 std::wstring countdownText)
    : ce::Dialog(tmpl::kTimedBox),
      message_(std::move(message)),
      title_(std::move(title)),
      type_(type),
      seconds_(seconds),
      countdownText_(std::move(countdownText)) {}

void CTimedMsgBoxDlg::CountDown() {
  --counter_;
  // E.g. countdownText "Restart" and counter 5 give "Restart in 5 seconds...".
  std::wstring text = countdownText_ + L" in " + std::to_wstring(counter_) + L" seconds...";
  ce::SetDlgItemTextW(Handle(), ctl::kTimedCountdown, text.c_str());
}

bool CTimedMsgBoxDlg::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM, ce::INT_PTR& result) {
  switch (message) {
    case ce::WM_INITDIALOG: {
      CenterWindow();
      ce::SetDlgItemTextW(Handle(), ctl::kTimedMessage, ToCrLf(message_).c_str());
      ce::SetWindowTextW(Handle(), title_.c_str());
      const bool okOnly = type_ == kTimedBoxOk;
      // An OK box shows only OK; any other type shows Yes and No.
      ce::ShowWindow(Item(ce::IDOK), okOnly ? ce::SW_SHOW : ce::SW_HIDE);
      ce::ShowWindow(Item(ctl::kTimedYes), okOnly ? ce::SW_HIDE : ce::SW_SHOW);
      ce::ShowWindow(Item(ctl::kTimedNo), okOnly ? ce::SW_HIDE : ce::SW_SHOW);
      ce::SetTimer(Handle(), kTimerId, 1000, nullptr);
      // One above seconds, since CountDown decrements before it shows: seconds 5 shows 5 at once,
      // then 4, 3, 2, 1 and 0, and the dialog ends at the fifth tick.
      counter_ = seconds_ + 1;
      CountDown();
      result = ce::TRUE;
      return true;
    }
    case ce::WM_TIMER:
      // Messages of other timers are not handled here.
      if (wParam != kTimerId) return false;
      CountDown();
      if (counter_ <= 0) {
        ce::KillTimer(Handle(), kTimerId);
        EndDialog(2);
      }
      return true;
    case ce::WM_COMMAND: {
      const int id = ce::LOWORD(wParam);
      int answer = -1;
      if (id == ce::IDOK || id == ctl::kTimedYes) answer = 1;
      else if (id == ctl::kTimedNo || id == ce::IDCANCEL) answer = type_ == kTimedBoxOk ? 1 : 0;
      if (answer < 0) return false;
      ce::KillTimer(Handle(), kTimerId);
      EndDialog(answer);
      return true;
    }
    default:
      return false;
  }
}

int ShowTimedMessageBox(const std::wstring& message, const std::wstring& title, int type, int seconds,
                        const std::wstring& countdownText) {
  // The template must be registered before the dialog is built from it.
  RegisterManagerTemplates();
  CTimedMsgBoxDlg box(message, title, type, seconds, countdownText);
  return static_cast<int>(box.DoModal(ce::GetActiveWindow()));
}
