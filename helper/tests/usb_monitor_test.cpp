// The USB device monitor on a panel whose external volumes are attached and detached as a
// technician would plug them: what its observers are told, a store that never opens, a stop
// request while it waits for one, and an observer that fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <mutex>
#include <stdexcept>

#include "USBDeviceMonitor.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "helper_fixture.h"
#include "panel/storage.h"

namespace {

void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// The internal volumes are block devices too, reported once at the start like any other.
bool Internal(const USBDeviceEvent& event) {
  for (const wchar_t* volume : {L"\\MMCMemory", L"\\NANDFlash", L"\\RegPart"})
    if (event.volumeName == volume) return true;
  return false;
}

// Notes the events of the external volumes.
class Recorder : public USBDeviceMonitorObserver {
 public:
  void OnDeviceEvent(const USBDeviceEvent& event) override {
    if (Internal(event)) {
      ++internal;
      return;
    }
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  std::vector<USBDeviceEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits (at most 60 s of real time: the panel's clock may be virtual) until count events came.
  std::vector<USBDeviceEvent> WaitFor(std::size_t count) {
    for (int i = 0; i < 6000 && Events().size() < count; ++i) Pause();
    return Events();
  }
  // Reported when notifications start: "\MMCMemory", "\NANDFlash" and "\RegPart".
  void WaitForInternalVolumes() {
    for (int i = 0; i < 6000 && internal < 3; ++i) Pause();
  }
  std::atomic<int> internal{0};

 private:
  std::mutex mutex_;
  std::vector<USBDeviceEvent> events_;
};

ce::PanelConfig TwoPartitionStick() {
  ce::PanelConfig config = ce::PanelConfig::Default();
  ce::VolumeConfig second = *config.FindVolume(L"USB Disk");
  second.name = L"USB Disk2";  // a second partition of the same stick
  config.volumes.push_back(second);
  return config;
}

class UsbMonitorTest : public ::testing::Test {
 protected:
  UsbMonitorTest() : panel_(TwoPartitionStick()) {
    char pattern[] = "/tmp/vestrum-usb-XXXXXX";
    media_ = ::mkdtemp(pattern);
    for (const char* name : {"stick", "stick2", "disk", "sd"}) ce::testing::RunHostCommand("mkdir -p " + media_ + "/" + name);
  }
  ~UsbMonitorTest() override { ce::testing::RunHostCommand("rm -rf " + media_); }
  void Attach(const wchar_t* volume, const std::string& medium) { ce::AttachVolume(volume, media_ + "/" + medium); }

  ce::testing::TempPanel panel_;
  std::string media_;
};

TEST_F(UsbMonitorTest, StickPresentAtStartThenADiskArrivesAndTheStickLeaves) {
  Attach(L"USB Disk", "stick");
  Attach(L"USB Disk2", "stick2");
  USBDeviceMonitor monitor;
  Recorder recorder;
  monitor.AddObserver(&recorder);
  monitor.Start();
  auto events = recorder.WaitFor(2);
  ASSERT_EQ(events.size(), 2u) << "both partitions of the stick present at the start";
  EXPECT_EQ(events[0].kind, USBDeviceEvent::kAttached);
  EXPECT_EQ(events[0].deviceName, events[1].deviceName);
  EXPECT_EQ(events[0].deviceName.rfind(L"DSK", 0), 0u);
  EXPECT_EQ(events[0].volumeName, L"\\USB Disk");
  EXPECT_EQ(events[1].volumeName, L"\\USB Disk2");

  Attach(L"Hard Disk", "disk");
  events = recorder.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].volumeName, L"\\Hard Disk");
  EXPECT_NE(events[2].deviceName, events[0].deviceName);

  ce::DetachVolume(L"Hard Disk");
  events = recorder.WaitFor(4);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3].kind, USBDeviceEvent::kDetached);
  EXPECT_EQ(events[3].deviceName, events[2].deviceName);
  EXPECT_EQ(events[3].volumeName, L"");

  monitor.RemoveObserver(&recorder);
  Attach(L"Hard Disk", "disk");
  monitor.Stop();
  EXPECT_FALSE(monitor.IsRunning());
  EXPECT_EQ(recorder.Events().size(), 4u) << "a removed observer hears nothing more";
}

// A store that does not open is tried 600 times, 500 ms apart, and then given up without a word;
// a device that arrives later is still reported.
TEST_F(UsbMonitorTest, AStoreThatNeverOpensIsGivenUpAfterItsAttempts) {
  ce::VirtualClock& clock = panel_.UseVirtualClock();
  for (int failures : {USBDeviceMonitor::kStoreAttempts - 1, USBDeviceMonitor::kStoreAttempts}) {
    clock.SetWaitGraceMs(1);
    LogCapture log;
    USBDeviceMonitor monitor;
    Recorder recorder;
    monitor.AddObserver(&recorder);
    monitor.Start();
    recorder.WaitForInternalVolumes();
    ASSERT_EQ(recorder.internal, 3);  // the pauses between attempts pass at once
    // From here on the stick's store fails that often; the disk's opens.
    ce::ClearInjectedFaults();
    ce::InjectFault({"OpenStore", 21, 0, failures});
    const std::uint64_t before = ce::GetTickCount();
    Attach(L"USB Disk", "stick");
    Attach(L"Hard Disk", "disk");
    const std::size_t expected = failures < USBDeviceMonitor::kStoreAttempts ? 2 : 1;
    const auto events = recorder.WaitFor(expected);
    clock.SetWaitGraceMs(60000);  // the thread's end is a real wait, not a jump of the clock
    monitor.Stop();
    ASSERT_EQ(events.size(), expected) << failures;
    EXPECT_EQ(events.back().volumeName, L"\\Hard Disk") << "the disk after the stick";
    EXPECT_GE(ce::GetTickCount() - before, 500u * static_cast<unsigned>(failures)) << failures;
    EXPECT_TRUE(log.Texts(1).empty()) << failures;
    for (const wchar_t* volume : {L"USB Disk", L"Hard Disk"}) ce::DetachVolume(volume);
    ce::ClearInjectedFaults();
  }
}

// The helper ends while the monitor waits for a store to open: the wait ends with it.
TEST_F(UsbMonitorTest, StopEndsTheWaitForAStore) {
  LogCapture log;
  USBDeviceMonitor monitor;
  Recorder recorder;
  monitor.AddObserver(&recorder);
  monitor.Start();
  recorder.WaitForInternalVolumes();
  ce::InjectFault({"OpenStore", 21, 0, -1});
  Attach(L"USB Disk", "stick");
  for (int i = 0; i < 6000; ++i) {
    bool seen = false;
    for (const auto& text : log.Texts(3)) seen = seen || text.rfind(L"Attached device DSK", 0) == 0;
    if (seen) break;
    Pause();
  }
  EXPECT_NO_THROW(monitor.Stop()) << "not 600 waits of 500 ms";
  EXPECT_FALSE(monitor.IsRunning());
  ce::ClearInjectedFaults();
}

// An observer that fails costs only its own event: the monitor goes on with the next one.
TEST_F(UsbMonitorTest, AFailingObserverDoesNotEndTheMonitor) {
  LogCapture log;
  struct Failing : USBDeviceMonitorObserver {
    std::atomic<int> calls{0};
    void OnDeviceEvent(const USBDeviceEvent& event) override {
      if (event.volumeName == L"\\USB Disk" && ++calls == 1) throw std::runtime_error("bad text");
    }
  } failing;
  Recorder recorder;
  USBDeviceMonitor monitor;
  monitor.AddObserver(&failing);
  monitor.AddObserver(&recorder);
  monitor.Start();
  // Notifications requested first: a stick attached while the request is made would be reported
  // twice (once as present, once as arriving), and the second report would wait minutes for the
  // store that the detach below takes away.
  recorder.WaitForInternalVolumes();
  Attach(L"USB Disk", "stick");
  for (int i = 0; i < 6000 && failing.calls == 0; ++i) Pause();
  ce::DetachVolume(L"USB Disk");
  bool detached = false;
  for (int i = 0; i < 6000 && !detached; ++i) {
    for (const auto& event : recorder.Events()) detached = detached || event.kind == USBDeviceEvent::kDetached;
    Pause();
  }
  EXPECT_TRUE(detached) << "the monitor went on after the failure";
  EXPECT_TRUE(monitor.IsRunning());
  EXPECT_TRUE(log.Has(L"Generic exception"));
}

}  // namespace
