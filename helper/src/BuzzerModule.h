// The touch buzzer module: "TouchBuzzerConfig.xml" read at its start and on request, the touch
// buzzer and the mouse hook while it is enabled, and the registered message "ORVAVestrumBuzzerMsg":
// code 1 reloads the file and applies it (0, or 2 when it cannot be read: the buzzer then goes
// silent); other codes answer 1. A touch buzzer already clicking keeps its frequency until the
// buzzer is disabled and enabled again.
#pragma once

#include <cstdint>
#include <memory>

#include "IModule.h"
#include "IPCMessageHandler.h"
#include "TouchBuzzer.h"

class IPCDispatcher;

class BuzzerModule : public IModule, public IPCMessageHandler {
 public:
  static constexpr std::uint32_t kClickMs = 50;

  // Loads the file and applies it.
  BuzzerModule();
  // Removes the hook, then the touch buzzer; a failure is logged.
  ~BuzzerModule() override;
  BuzzerModule(const BuzzerModule&) = delete;
  BuzzerModule& operator=(const BuzzerModule&) = delete;

  ce::LRESULT HandleMessage(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) override;

  bool Enabled() const { return enabled_; }
  std::int32_t Frequency() const { return frequency_; }
  const TouchBuzzer* Clicker() const { return touchBuzzer_.get(); }

 private:
  ce::LRESULT LoadSettings();
  void ApplySettings();

  bool enabled_ = false;
  std::int32_t frequency_ = 3400;
  std::unique_ptr<TouchBuzzer> touchBuzzer_;
};

// The module registered with the dispatcher for "ORVAVestrumBuzzerMsg".
std::unique_ptr<IModule> CreateBuzzerModule(IPCDispatcher& dispatcher);
