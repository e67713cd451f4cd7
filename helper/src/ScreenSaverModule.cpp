/*
 * Keeps the screen saver's settings and the saver itself, driven by the registered message. Each
 * code changes timeout_, level_ or enabled_, and ApplySettings brings the saver in line: it
 * creates it, removes it, or passes it the time-out and level.
 */
#include "ScreenSaverModule.h"

#include "HelperLog.h"
#include "HelperMessages.h"
#include "IPCDispatcher.h"
#include "ScreenSaverSettings.h"

ScreenSaverModule::ScreenSaverModule() {
  LoadSettings();
  ApplySettings();
}

ScreenSaverModule::~ScreenSaverModule() = default;

ce::LRESULT ScreenSaverModule::LoadSettings() {
  // Defaults go first, so a file that cannot be read leaves the saver disabled, and the following
  // ApplySettings removes it.
  timeout_ = 60000;
  level_ = 0;
  enabled_ = false;
  ScreenSaverSettings settings;
  if (!settings.Read()) {
    LogText(kLogError, L"ScreenSaverModule;settings error");
    return 2;
  }
  timeout_ = settings.timeout;
  level_ = settings.level;
  enabled_ = settings.enabled;
  LogText(kLogInfo, L"ScreenSaverModule;settings loaded;timeout: " + std::to_wstring(timeout_) +
                        L" backlight: " + std::to_wstring(level_) + L" enabled: " + (enabled_ ? L"1" : L"0"));
  return 0;
}

void ScreenSaverModule::ApplySettings() {
  if (!enabled_) {
    saver_.reset();
    return;
  }
  if (!saver_) CreateSaver();
  saver_->SetTimeout(timeout_);
  // The level is scaled by 1/256: 128 gives 0.5, then 127 in the back-light; 255 gives 254; 0
  // selects the black window.
  saver_->SetLevel(level_ * 0.00390625);
}

void ScreenSaverModule::CreateSaver() {
  // The old saver goes first: it brings the back-light back before the new one reads it.
  saver_.reset();
  saver_ = std::make_unique<ScreenSaver>(nullptr, kWindowClass);
}

void ScreenSaverModule::EnableSaver(ce::LPARAM lParam) {
  // enabled_ is left alone. A saver made here runs on its own defaults, and the next code 3 or 4
  // removes it again while enabled_ is false.
  if (lParam == 0) saver_.reset();
  else if (!saver_) CreateSaver();
}

void ScreenSaverModule::ActivateNow(ce::LPARAM lParam) {
  if (lParam == 0) {
    enabled_ = false;
    ApplySettings();
    return;
  }
  if (!enabled_) {
    enabled_ = true;
    ApplySettings();
  }
  if (saver_) saver_->ActivateNow();
}

ce::LRESULT ScreenSaverModule::HandleMessage(ce::HWND, ce::UINT, ce::WPARAM wParam, ce::LPARAM lParam) {
  LogText(kLogInfo, L"ScreenSaverModule;message received " + std::to_wstring(wParam));
  ce::LRESULT answer = 0;
  switch (wParam) {
    case 1:
      answer = LoadSettings();
      ApplySettings();
      break;
    case 2:
      EnableSaver(lParam);
      break;
    case 3:
      // Example: 0 answers 3 and leaves the time-out unchanged.
      if (lParam >= 1 && lParam <= 0xFFFFFFFF) {
        timeout_ = static_cast<std::uint32_t>(lParam);
        ApplySettings();
      } else {
        answer = 3;
      }
      break;
    case 4:
      // 256 or -1 answers 3.
      if (lParam >= 0 && lParam <= 255) {
        level_ = static_cast<std::int32_t>(lParam);
        ApplySettings();
      } else {
        answer = 3;
      }
      break;
    case 5:
      ActivateNow(lParam);
      break;
    default:
      answer = 1;
  }
  LogText(kLogInfo, L"ScreenSaverModule;message handled " + std::to_wstring(wParam) + L" result: " + std::to_wstring(answer));
  return answer;
}

std::unique_ptr<IModule> CreateScreenSaverModule(IPCDispatcher& dispatcher) {
  auto module = std::make_unique<ScreenSaverModule>();
  // The dispatcher gets the raw pointer; the caller owns the module.
  dispatcher.RegisterHandler(GetScreenSaverMessageName(), module.get());
  return module;
}
