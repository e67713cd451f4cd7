// Watches block devices (USB sticks, external disks) arriving and leaving. On a thread of its own
// it receives the platform's device notifications, opens the store of each arriving device and
// reports every mounted volume of it to the observers as attached; a device that leaves is reported
// as detached. Devices present when notifications are requested are reported first.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "ce/handle.h"

struct USBDeviceEvent {
  static constexpr std::uint32_t kAttached = 0;
  static constexpr std::uint32_t kDetached = 1;
  std::uint32_t kind = kAttached;
  std::wstring deviceName;  // from the notification, "DSK3:"
  std::wstring volumeName;  // mount folder of the partition, "\USB Disk"; empty when detached
};

class USBDeviceMonitorObserver {
 public:
  // Called on the monitor's thread.
  virtual void OnDeviceEvent(const USBDeviceEvent& event) = 0;
  virtual ~USBDeviceMonitorObserver() = default;
};

class UsbDeviceException : public OrvaUtils::Exception {
 public:
  using Exception::Exception;
};

class USBDeviceMonitor {
 public:
  // UsbDeviceException "Cannot create event".
  USBDeviceMonitor();
  // Stops the thread; a thread that does not end in time is logged, then waited for, since it
  // still uses this object.
  ~USBDeviceMonitor();
  USBDeviceMonitor(const USBDeviceMonitor&) = delete;
  USBDeviceMonitor& operator=(const USBDeviceMonitor&) = delete;

  // Not owned. An observer removed is never called again: removal waits for a call of it that runs.
  void AddObserver(USBDeviceMonitorObserver* observer);
  void RemoveObserver(USBDeviceMonitorObserver* observer);

  // Starts the thread once.
  void Start();
  // Asks the thread to end and waits at most 20000 ms; UsbDeviceException "Failed to terminate
  // monitor thread" when it still runs.
  void Stop();
  bool IsRunning() const;

  // Attempts at opening an arriving device's store, each after a pause, and the pause (tests).
  static constexpr int kStoreAttempts = 600;
  static constexpr ce::DWORD kStorePauseMs = 500;

 private:
  static ce::DWORD ThreadEntry(void* self);
  void Run();
  void StartNotifications();
  void StopNotifications();
  void ReadNotification();
  void OnAttached(const std::wstring& device);
  void OnDetached(const std::wstring& device);
  ce::HANDLE OpenStoreWithRetry(const std::wstring& device);
  void EnumerateVolumes(const std::wstring& device, ce::HANDLE store);
  void Notify(const USBDeviceEvent& event);
  bool StopRequested() const;

  std::vector<USBDeviceMonitorObserver*> observers_;
  std::mutex observersMutex_;  // held while observers are called
  mutable std::mutex stateMutex_;
  bool running_ = false;
  ce::UniqueHandle thread_;
  ce::UniqueHandle stopEvent_;  // manual reset: every wait of the thread sees a stop request
  // Declared in this order so that the notifications stop before their queue closes.
  ce::UniqueMsgQueue queue_;
  ce::UniqueNotifications notifications_;
  std::vector<std::uint8_t> buffer_;
};
