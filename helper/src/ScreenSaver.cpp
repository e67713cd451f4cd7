/*
 * Ties the inactivity monitor to the back-light and the black window. The monitor's thread calls
 * OnUserActivity, which dims on an inactive report and restores on an active one. This runs under
 * mutex_, like SetLevel and ActivateNow.
 */
#include "ScreenSaver.h"

#include "HelperLog.h"
#include "OrvaUtils/Exception.h"

ScreenSaver::ScreenSaver(ce::HINSTANCE instance, const std::wstring& className) {
  BlackScreen::RegisterWindowClass(instance, className);
  backLight_ = std::make_unique<ScreenBackLight>();
  blackScreen_.CreateBlackWindow();
  // The observer joins before the thread starts, so no first report is lost.
  monitor_.AddObserver(this);
  monitor_.Start();
}

ScreenSaver::~ScreenSaver() {
  try {
    monitor_.Stop();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"ScreenSaver;" + e.GetMessage());
  }
  monitor_.RemoveObserver(this);  // waits for a notification still running
  try {
    std::lock_guard lock(mutex_);
    Deactivate();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"ScreenSaver;" + e.GetMessage());
  }
  blackScreen_.Close();
}

void ScreenSaver::SetLevel(double fraction) {
  std::lock_guard lock(mutex_);
  blackScreenFlag_ = fraction <= 1.1920929e-7;
  // Example: 0.25 gives 63 (63.75 truncated). Any fraction at or below 1.1920929e-7 counts as zero
  // and selects the black window.
  backLight_->SetTargetLevel(static_cast<int>(fraction * 255.0));
}

void ScreenSaver::SetTimeout(std::uint32_t ms) { monitor_.SetTimeout(ms); }

void ScreenSaver::ActivateNow() {
  std::lock_guard lock(mutex_);
  Activate();
  // This runs under the same lock as Activate, so the monitor cannot deactivate between the two.
  monitor_.AwaitActivity();
}

void ScreenSaver::OnUserActivity(int& state) {
  std::lock_guard lock(mutex_);
  if (state == kInactive) Activate();
  // An activity from before the saver was switched on at once does not switch it off.
  else if (state == kActive && !monitor_.ActivityPredatesAwait()) Deactivate();
}

bool ScreenSaver::IsActive() {
  std::lock_guard lock(mutex_);
  return active_;
}

bool ScreenSaver::ShowsBlackScreen() {
  std::lock_guard lock(mutex_);
  return blackScreenFlag_;
}

void ScreenSaver::Activate() {
  if (active_) return;
  if (blackScreenFlag_) blackScreen_.Show();
  try {
    backLight_->Dim();
  } catch (...) {
    // A failed dim leaves active_ false and the window hidden, so a later report can try again.
    blackScreen_.Hide();
    throw;
  }
  active_ = true;
}

void ScreenSaver::Deactivate() {
  if (!active_) return;
  blackScreen_.Hide();
  backLight_->Restore();
  active_ = false;
}
