/*
 * Runs a thread that waits on a platform message queue of block-device notifications; Start begins
 * it and Stop ends it through stopEvent_. Each message is read into buffer_. An attach retries
 * opening the device's store, then walks its partitions and notifies observers once per mounted
 * volume; a detach notifies at once. Observers are called under observersMutex_ on the monitor's
 * thread. stateMutex_ guards running_ and thread_, which Start, Stop and the thread's exit share.
 */
#include "USBDeviceMonitor.h"

#include <algorithm>
#include <cstring>

#include "HelperLog.h"
#include "OrvaUtils/StorageManager.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/storage.h"
#include "ce/sync.h"

namespace {

constexpr ce::DWORD kStopWaitMs = 20000;
// Tries of FindFirstPartition on an opened store, made back to back without a pause.
constexpr int kPartitionAttempts = 120;

// Reads a little-endian word at byte offset at; callers read offsets 20 and 24, within buffer_.
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

}  // namespace

USBDeviceMonitor::USBDeviceMonitor() {
  stopEvent_.reset(ce::CreateEventW(nullptr, ce::TRUE, ce::FALSE, nullptr));
  if (!stopEvent_) throw UsbDeviceException(L"Cannot create event");
}

USBDeviceMonitor::~USBDeviceMonitor() {
  try {
    Stop();
  } catch (const OrvaUtils::Exception& e) {
    LogText(kLogError, e.GetMessage());
    // Stop timed out and left thread_ set, so it is taken under the lock and waited for without
    // limit.
    ce::UniqueHandle thread;
    {
      std::lock_guard lock(stateMutex_);
      thread = std::move(thread_);
    }
    if (thread) ce::WaitForSingleObject(thread.get(), ce::INFINITE);
  }
}

void USBDeviceMonitor::AddObserver(USBDeviceMonitorObserver* observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(observer);
}

void USBDeviceMonitor::RemoveObserver(USBDeviceMonitorObserver* observer) {
  std::lock_guard lock(observersMutex_);
  std::erase(observers_, observer);
}

// The lock is held through the calls, so an observer must not add or remove observers from
// OnDeviceEvent.
void USBDeviceMonitor::Notify(const USBDeviceEvent& event) {
  std::lock_guard lock(observersMutex_);
  for (USBDeviceMonitorObserver* observer : observers_) observer->OnDeviceEvent(event);
}

bool USBDeviceMonitor::IsRunning() const {
  std::lock_guard lock(stateMutex_);
  return running_;
}

bool USBDeviceMonitor::StopRequested() const { return ce::WaitForSingleObject(stopEvent_.get(), 0) == ce::WAIT_OBJECT_0; }

void USBDeviceMonitor::Start() {
  std::lock_guard lock(stateMutex_);
  // thread_ stays set after the thread ends until Stop resets it, so a Start without a Stop in
  // between starts nothing.
  if (running_ || thread_) return;
  ce::ResetEvent(stopEvent_.get());
  running_ = true;  // until the thread has ended; a second Start starts nothing
  thread_.reset(ce::CreateThread(nullptr, 0, &USBDeviceMonitor::ThreadEntry, this, 0, nullptr));
  if (!thread_) {
    running_ = false;
    throw UsbDeviceException(L"Cannot create thread");
  }
}

void USBDeviceMonitor::Stop() {
  ce::HANDLE thread = nullptr;
  {
    std::lock_guard lock(stateMutex_);
    thread = thread_.get();
  }
  ce::SetEvent(stopEvent_.get());
  if (thread == nullptr) return;
  // The wait runs without stateMutex_, which the ending thread takes to clear running_; holding it
  // here would deadlock. On a time-out thread_ stays set.
  if (ce::WaitForSingleObject(thread, kStopWaitMs) != ce::WAIT_OBJECT_0)
    throw UsbDeviceException(L"Failed to terminate monitor thread");
  std::lock_guard lock(stateMutex_);
  thread_.reset();
}

ce::DWORD USBDeviceMonitor::ThreadEntry(void* self) {
  auto* monitor = static_cast<USBDeviceMonitor*>(self);
  RunLogged([monitor] { monitor->Run(); });
  // The queue and notifications are released here, on the monitor's thread, once RunLogged
  // returns.
  monitor->StopNotifications();
  std::lock_guard lock(monitor->stateMutex_);
  monitor->running_ = false;
  return 0;
}

void USBDeviceMonitor::Run() {
  StartNotifications();
  for (;;) {
    const ce::HANDLE handles[] = {queue_.get(), stopEvent_.get()};
    const ce::DWORD result = ce::WaitForMultipleObjects(2, handles, ce::FALSE, ce::INFINITE);
    if (result != ce::WAIT_OBJECT_0) break;  // the stop event, or a wait that fails
    // One bad notification (an observer's failure, text that does not convert) is logged and
    // costs only itself: the monitor goes on with the next one.
    RunLogged([this] { ReadNotification(); });
  }
}

void USBDeviceMonitor::StartNotifications() {
  ce::MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = 0;
  options.dwMaxMessages = 0;
  options.cbMaxMessage = ce::DEVDETAIL_MAX_BYTES;
  options.bReadAccess = ce::TRUE;
  // The message size is the largest device detail the platform sends, and buffer_ gets the same
  // size below.
  queue_.reset(ce::CreateMsgQueue(nullptr, &options));
  if (!queue_) {
    queue_.release();
    throw UsbDeviceException();
  }
  notifications_.reset(ce::RequestDeviceNotifications(&ce::BLOCK_DRIVER_GUID, queue_.get(), ce::TRUE));
  if (!notifications_) {
    notifications_.release();
    queue_.reset();
    throw UsbDeviceException(L"Request device notifications failed");
  }
  buffer_.assign(ce::DEVDETAIL_MAX_BYTES, 0);
}

void USBDeviceMonitor::StopNotifications() {
  notifications_.reset();
  queue_.reset();
  buffer_.clear();
}

void USBDeviceMonitor::ReadNotification() {
  ce::DWORD read = 0, flags = 0;
  // The buffer is zeroed first, so bytes of an earlier, longer message never join this name.
  std::fill(buffer_.begin(), buffer_.end(), 0);
  // The time-out is 0 because Run calls this only when the queue is signalled.
  if (!ce::ReadMsgQueue(queue_.get(), buffer_.data(), static_cast<ce::DWORD>(buffer_.size()), &read, 0, &flags)) return;
  if (read < ce::DEVDETAIL_HEADER_BYTES) return;
  // The name: its length as sent, never beyond what was read, up to its terminating zero.
  const std::size_t units = std::min<std::size_t>(Word(buffer_, 24), read - ce::DEVDETAIL_HEADER_BYTES) / 2;
  std::wstring name = OrvaUtils::FromUtf16Le(buffer_.data() + ce::DEVDETAIL_HEADER_BYTES, units);
  if (auto end = name.find(L'\0'); end != std::wstring::npos) name.resize(end);
  if (Word(buffer_, 20) != 0) {
    LogText(kLogDebug, L"Attached device " + name);
    OnAttached(name);
  } else {
    LogText(kLogDebug, L"Detached device " + name);
    OnDetached(name);
  }
}

void USBDeviceMonitor::OnDetached(const std::wstring& device) {
  USBDeviceEvent event;
  event.kind = USBDeviceEvent::kDetached;
  event.deviceName = device;
  Notify(event);
}

void USBDeviceMonitor::OnAttached(const std::wstring& device) {
  const ce::UniqueHandle store(OpenStoreWithRetry(device));
  // With no store (a stop request, or all attempts used up) no event is sent.
  if (!store) return;
  EnumerateVolumes(device, store.get());
}

ce::HANDLE USBDeviceMonitor::OpenStoreWithRetry(const std::wstring& device) {
  auto& storage = OrvaUtils::StorageManager::Instance();
  // At most 600 pauses of 500 ms, 300000 ms in all, before giving up.
  for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
    // The pause watches the stop request, so the helper never waits minutes for a store to end.
    if (ce::WaitForSingleObject(stopEvent_.get(), kStorePauseMs) == ce::WAIT_OBJECT_0) return nullptr;
    ce::HANDLE store = storage.OpenStore(device.c_str());
    // Both null and INVALID_HANDLE_VALUE count as failure; the caller sees only nullptr.
    if (store != nullptr && store != ce::INVALID_HANDLE_VALUE) return store;
  }
  return nullptr;
}

void USBDeviceMonitor::EnumerateVolumes(const std::wstring& device, ce::HANDLE store) {
  auto& storage = OrvaUtils::StorageManager::Instance();
  ce::PARTINFO info{};
  info.cbSize = sizeof info;
  ce::HANDLE search = ce::INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < kPartitionAttempts && (search == nullptr || search == ce::INVALID_HANDLE_VALUE);
       ++attempt)
    search = storage.FindFirstPartition(store, &info);
  if (search == nullptr || search == ce::INVALID_HANDLE_VALUE) return;
  struct Closer {
    OrvaUtils::StorageManager& storage;
    ce::HANDLE search;
    ~Closer() { storage.FindClosePartition(search); }
  } closer{storage, search};
  do {
    // The check runs per partition, so a long list does not hold up a stop.
    if (StopRequested()) return;
    if (info.dwAttributes & ce::PARTITION_ATTRIBUTE_MOUNTED) {
      USBDeviceEvent event;
      event.kind = USBDeviceEvent::kAttached;
      event.deviceName = device;
      event.volumeName = ce::RecordText(info.szVolumeName);
      LogText(kLogDebug, L"Volume name " + event.volumeName);
      Notify(event);
    }
    // info is cleared before each FindNextPartition, so no field of the previous partition
    // remains.
    info = ce::PARTINFO{};
    info.cbSize = sizeof info;
  } while (storage.FindNextPartition(search, &info));
}
