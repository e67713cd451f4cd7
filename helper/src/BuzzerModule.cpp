/*
 * Keeps the touch buzzer and the mouse hook in step with the settings file. LoadSettings fills
 * enabled_ and frequency_, then ApplySettings creates or removes the buzzer and the hook to match.
 * The constructor and message code 1 both run these two steps in that order.
 */
#include "BuzzerModule.h"

#include "BuzzerFrequency.h"
#include "HelperLog.h"
#include "OrvaUtils/Exception.h"
#include "HelperMessages.h"
#include "IPCDispatcher.h"
#include "MouseHook.h"
#include "TouchBuzzerSettings.h"

BuzzerModule::BuzzerModule() {
  LoadSettings();
  ApplySettings();
}

BuzzerModule::~BuzzerModule() {
  try {
    MouseHook::Instance().Uninstall();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, L"BuzzerModule;" + e.GetMessage());
  }
  touchBuzzer_.reset();
}

ce::LRESULT BuzzerModule::LoadSettings() {
  // Reset before reading, so a file that cannot be read leaves the module disabled and
  // ApplySettings then removes the hook and the buzzer.
  enabled_ = false;
  frequency_ = 3400;
  TouchBuzzerSettings settings;
  if (!settings.Read()) {
    LogText(kLogError, L"BuzzerModule;settings error");
    return 2;
  }
  enabled_ = settings.enabled;
  if (settings.frequency < 0) {
    // The file asks for the hardware's own frequency and keeps the one found.
    settings.frequency = GetDefaultBuzzerFrequency();
    // A failed write is ignored. The found frequency is still used now, and the next load asks the
    // hardware again.
    try {
      settings.Write();
    } catch (...) {
    }
  }
  frequency_ = settings.frequency;
  LogText(kLogInfo, std::wstring(L"BuzzerModule;settings loaded;") + L" enabled: " + (enabled_ ? L"1" : L"0"));
  return 0;
}

void BuzzerModule::ApplySettings() {
  if (!enabled_) {
    MouseHook::Instance().Uninstall();
    touchBuzzer_.reset();
    return;
  }
  // An existing touch buzzer is kept, so Install is not called a second time.
  if (touchBuzzer_) return;
  touchBuzzer_ = std::make_unique<TouchBuzzer>(kClickMs, frequency_);
  MouseHook::Instance().Install();
}

ce::LRESULT BuzzerModule::HandleMessage(ce::HWND, ce::UINT, ce::WPARAM wParam, ce::LPARAM) {
  LogText(kLogInfo, L"BuzzerModule;message received " + std::to_wstring(wParam));
  ce::LRESULT answer = 1;
  if (wParam == 1) {
    answer = LoadSettings();
    ApplySettings();
  }
  LogText(kLogInfo, L"BuzzerModule;message handled " + std::to_wstring(wParam) + L" result: " + std::to_wstring(answer));
  return answer;
}

std::unique_ptr<IModule> CreateBuzzerModule(IPCDispatcher& dispatcher) {
  auto module = std::make_unique<BuzzerModule>();
  // The dispatcher gets a plain pointer, while the returned unique_ptr owns the module. The
  // handler is valid only while the caller keeps it.
  dispatcher.RegisterHandler(GetBuzzerMessageName(), module.get());
  return module;
}
