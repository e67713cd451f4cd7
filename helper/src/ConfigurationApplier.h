// Runs the commands of a "Vestrum.xml" found in the root of a volume whose name holds "USB Disk" or
// "Hard Disk", once its login passes the check against the logins held on the panel
// (UsbLoginStore). Everything is reported to the helper's log, nothing is shown.
#pragma once

#include <memory>
#include <string>

#include "IModule.h"
#include "USBDeviceMonitor.h"
#include "XmlConfiguration.h"
#include "ce/handle.h"

class ConfigurationApplier : public USBDeviceMonitorObserver, public IModule {
 public:
  // Subscribes to the monitor. loginsPath: the panel's logins file.
  explicit ConfigurationApplier(USBDeviceMonitor& monitor, std::wstring loginsPath);
  // Ends a command's wait, then unsubscribes (which waits for a device event still being handled).
  ~ConfigurationApplier() override;
  ConfigurationApplier(const ConfigurationApplier&) = delete;
  ConfigurationApplier& operator=(const ConfigurationApplier&) = delete;

  void OnDeviceEvent(const USBDeviceEvent& event) override;
  // InvalidLoginException when the login does not pass; ConfigurationException when the panel holds
  // no logins or they cannot be read. Then runs the commands when the file has a "Commands" section.
  void Apply(const XmlConfiguration& configuration);
  void ExecuteCommands(const std::vector<std::unique_ptr<ICommand>>& commands);

 private:
  USBDeviceMonitor& monitor_;
  std::wstring loginsPath_;
  ce::UniqueHandle cancel_;  // manual reset, set once the applier goes
};

// The module as the module manager keeps it, on the panel's logins file.
std::unique_ptr<IModule> CreateConfigurationApplier(USBDeviceMonitor& monitor);
