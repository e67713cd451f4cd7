// The screen saver module: "ScreenSaverConfig.xml" read at its start and on request, the saver that
// exists while it is enabled, and the registered message "ORVAVestrumScreenSaverMsg":
//   1 reload the file and apply it (0, or 2 when it cannot be read: the saver then goes)
//   2 LPARAM non-zero: make a saver when there is none; 0: remove it (settings unchanged) (0)
//   3 LPARAM ≥ 1 becomes the inactivity time-out in ms (0, or 3)
//   4 LPARAM 0..255 becomes the minimum luminosity level (0, or 3)
//   5 LPARAM 0: disable; non-zero: enable and activate at once (0)
//   other codes: 1. Values of codes 3 and 4 are not written to the file.
#pragma once

#include <cstdint>
#include <memory>

#include "IModule.h"
#include "IPCMessageHandler.h"
#include "ScreenSaver.h"

class IPCDispatcher;

class ScreenSaverModule : public IModule, public IPCMessageHandler {
 public:
  static constexpr const wchar_t* kWindowClass = L"ORVAScreenSaver";

  // Loads the file and applies it.
  ScreenSaverModule();
  ~ScreenSaverModule() override;
  ScreenSaverModule(const ScreenSaverModule&) = delete;
  ScreenSaverModule& operator=(const ScreenSaverModule&) = delete;

  ce::LRESULT HandleMessage(ce::HWND window, ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam) override;

  ScreenSaver* Saver() { return saver_.get(); }
  std::uint32_t Timeout() const { return timeout_; }
  std::int32_t Level() const { return level_; }
  bool Enabled() const { return enabled_; }

 private:
  ce::LRESULT LoadSettings();
  void ApplySettings();
  void EnableSaver(ce::LPARAM lParam);
  void ActivateNow(ce::LPARAM lParam);
  void CreateSaver();

  std::unique_ptr<ScreenSaver> saver_;
  std::uint32_t timeout_ = 60000;
  std::int32_t level_ = 0;
  bool enabled_ = false;
};

// The module registered with the dispatcher for "ORVAVestrumScreenSaverMsg".
std::unique_ptr<IModule> CreateScreenSaverModule(IPCDispatcher& dispatcher);
