#include "ModuleManager.h"

#include "ConfigurationApplier.h"
#include "IPCDispatcher.h"
#include "USBDeviceMonitor.h"

namespace {

using ModuleFactory = std::unique_ptr<IModule> (*)(IPCDispatcher& dispatcher, USBDeviceMonitor& monitor);

std::unique_ptr<IModule> MakeConfigurationApplier(IPCDispatcher&, USBDeviceMonitor& monitor) {
  return CreateConfigurationApplier(monitor);
}

// The modules in creation order. The screen saver and the touch buzzer take their places in front
// of the configuration applier, each with a factory of this shape.
const ModuleFactory kModules[] = {&MakeConfigurationApplier};

}  // namespace

ModuleManager::ModuleManager(IPCDispatcher* dispatcher, USBDeviceMonitor* monitor)
    : dispatcher_(dispatcher), monitor_(monitor) {
  CreateModules();
}

ModuleManager::~ModuleManager() {
  for (auto& module : modules_) module.reset();
}

void ModuleManager::CreateModules() {
  for (ModuleFactory factory : kModules) modules_.push_back(factory(*dispatcher_, *monitor_));
}
