/*
 * Builds the three modules from a table of factories and holds them until destruction. Each
 * factory receives both the dispatcher and the monitor and uses only what its module needs.
 */
#include "ModuleManager.h"

#include "BuzzerModule.h"
#include "ConfigurationApplier.h"
#include "IPCDispatcher.h"
#include "ScreenSaverModule.h"
#include "USBDeviceMonitor.h"

namespace {

using ModuleFactory = std::unique_ptr<IModule> (*)(IPCDispatcher& dispatcher, USBDeviceMonitor& monitor);

std::unique_ptr<IModule> MakeScreenSaver(IPCDispatcher& dispatcher, USBDeviceMonitor&) {
  return CreateScreenSaverModule(dispatcher);
}

std::unique_ptr<IModule> MakeBuzzer(IPCDispatcher& dispatcher, USBDeviceMonitor&) { return CreateBuzzerModule(dispatcher); }

std::unique_ptr<IModule> MakeConfigurationApplier(IPCDispatcher&, USBDeviceMonitor& monitor) {
  return CreateConfigurationApplier(monitor);
}

// The modules in creation order.
const ModuleFactory kModules[] = {&MakeScreenSaver, &MakeBuzzer, &MakeConfigurationApplier};

}  // namespace

ModuleManager::ModuleManager(IPCDispatcher* dispatcher, USBDeviceMonitor* monitor)
    : dispatcher_(dispatcher), monitor_(monitor) {
  // If a factory throws, the modules already made are destroyed with modules_.
  CreateModules();
}

ModuleManager::~ModuleManager() {
  // Resetting in a loop deletes the modules front to back, in creation order, before the vector
  // itself goes.
  for (auto& module : modules_) module.reset();
}

void ModuleManager::CreateModules() {
  // Both pointers are dereferenced: neither may be null.
  for (ModuleFactory factory : kModules) modules_.push_back(factory(*dispatcher_, *monitor_));
}
