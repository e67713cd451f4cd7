// Creates the helper's modules and deletes them at the end, both in one order. Each module is made
// by a factory that also registers what it handles (messages with the dispatcher, device events with
// the USB monitor).
#pragma once

#include <memory>
#include <vector>

#include "IModule.h"

class IPCDispatcher;
class USBDeviceMonitor;

class ModuleManager {
 public:
  // Neither is owned; both outlive the manager.
  ModuleManager(IPCDispatcher* dispatcher, USBDeviceMonitor* monitor);
  // Deletes the modules in creation order.
  ~ModuleManager();
  ModuleManager(const ModuleManager&) = delete;
  ModuleManager& operator=(const ModuleManager&) = delete;

  std::size_t ModuleCount() const { return modules_.size(); }

 private:
  void CreateModules();

  IPCDispatcher* dispatcher_;
  USBDeviceMonitor* monitor_;
  std::vector<std::unique_ptr<IModule>> modules_;
};
