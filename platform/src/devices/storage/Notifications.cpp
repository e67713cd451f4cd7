// Device notifications, across panel processes.
//
// A process that asks for notifications listens on a FIFO of its own, run/notify/<pid>.<n>.fifo
// (mode 0600: only the panel's user can write to it). A process that attaches or detaches a volume
// writes one record into every FIFO there; records are DEVDETAIL_MAX_BYTES long, below the pipe's
// atomic write size, so records of several writers never mix. A FIFO nobody reads any more (its
// process ended) refuses the writer and is removed. Boot empties run/ with the rest.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ce/storage.h"
#include "devices/storage/ConfigWatch.h"
#include "devices/storage/MsgQueue.h"
#include "devices/storage/Notifications.h"
#include "devices/storage/Stores.h"
#include "host/fs.h"
#include "host/ipc.h"
#include "host/process.h"

namespace ce::detail {
namespace {

std::string EncodeDeviceDetail(const GUID& deviceClass, bool attached, std::wstring_view name) {
  std::string utf16 = ToUtf16Le(name);
  const std::size_t room = DEVDETAIL_MAX_BYTES - DEVDETAIL_HEADER_BYTES - 2;
  if (utf16.size() > room) utf16.resize(room);
  utf16 += std::string(2, '\0');
  std::string out(reinterpret_cast<const char*>(&deviceClass), sizeof(GUID));
  auto word = [&](DWORD v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  word(0);
  word(attached ? 1 : 0);
  word(static_cast<DWORD>(utf16.size()));
  return out + utf16;
}

class NotificationRequest;

struct Listener {
  std::string fifo;
  host::Fd fd;
  host::Fd stop[2];  // [1] written to end the thread, which waits on [0]
  std::thread thread;
};

// The requests of this process and the FIFOs it listens on, one per panel root.
struct Hub {
  std::mutex mutex;
  std::vector<NotificationRequest*> requests;
  std::vector<std::pair<std::string, std::unique_ptr<Listener>>> listeners;
};
Hub& TheHub() {
  static auto* hub = new Hub;  // listener threads may outlive static destruction
  return *hub;
}

std::string NotifyDir(const std::string& root) { return host::PanelPaths(root).Notify(); }

class NotificationRequest : public KernelObject {
 public:
  NotificationRequest(std::string root, const GUID& deviceClass, std::shared_ptr<QueueEnd> writer)
      : root(std::move(root)), deviceClass(deviceClass), writer(std::move(writer)) {}
  ~NotificationRequest() override;
  const char* Kind() const override { return "device notification"; }
  std::string root;
  GUID deviceClass;
  std::shared_ptr<QueueEnd> writer;  // the request's own writing end
};

// Hands a record to this process's requests on that panel.
void DeliverLocally(const std::string& root, const std::string& record) {
  if (record.size() < DEVDETAIL_HEADER_BYTES) return;
  GUID deviceClass;
  std::memcpy(&deviceClass, record.data(), sizeof deviceClass);
  DWORD nameBytes = 0;
  std::memcpy(&nameBytes, record.data() + 24, 4);
  std::size_t length = DEVDETAIL_HEADER_BYTES + nameBytes;
  if (length > record.size()) return;
  auto& hub = TheHub();
  std::lock_guard lock(hub.mutex);
  for (auto* r : hub.requests)
    if (r->root == root && r->deviceClass == deviceClass) PostToQueue(*r->writer->core(), record.substr(0, length));
}

void Listen(std::string root, int fd, int stop) {
  std::string record(DEVDETAIL_MAX_BYTES, '\0');
  for (;;) {
    host::Waiting fds[2] = {{fd}, {stop}};
    int ready = host::WaitReadable(fds, 2, -1);
    if (ready < 0) return;
    if (ready == 0) continue;
    if (fds[1].readable || fds[1].closed) return;
    if (!fds[0].readable) continue;
    long n = host::ReadRecord(fd, record.data(), record.size());
    if (n != static_cast<long>(record.size())) continue;
    // The sender changed panel.xml before it wrote: let this process see the volume first.
    if (Panel::HasCurrent()) {
      try {
        auto& panel = Panel::Current();
        if (panel.Root() == root) RefreshPanelConfig(panel);
      } catch (const PanelError&) {
      }
    }
    DeliverLocally(root, record);
  }
}

// Starts listening on the panel (hub mutex held); false when the FIFO cannot be made.
bool EnsureListener(Hub& hub, const std::string& root) {
  for (auto& [r, l] : hub.listeners)
    if (r == root) return true;
  if (!host::MakeDirs(NotifyDir(root))) return false;
  host::SetMode(NotifyDir(root), 0700);
  static std::atomic<unsigned> serial{0};
  auto listener = std::make_unique<Listener>();
  listener->fifo = NotifyDir(root) + "/" + std::to_string(host::Pid()) + "." + std::to_string(serial++) + ".fifo";
  host::Remove(listener->fifo);
  if (!host::MakeFifo(listener->fifo)) return false;
  // Read and write: the FIFO never reports end of file while writers come and go.
  listener->fd = host::OpenFifoReader(listener->fifo);
  if (!listener->fd.ok() || !host::MakePipe(listener->stop)) {
    host::Remove(listener->fifo);
    return false;
  }
  listener->thread = std::thread(Listen, root, listener->fd.get(), listener->stop[0].get());
  hub.listeners.emplace_back(root, std::move(listener));
  return true;
}

NotificationRequest::~NotificationRequest() {
  std::unique_ptr<Listener> idle;
  {
    auto& hub = TheHub();
    std::lock_guard lock(hub.mutex);
    std::erase(hub.requests, this);
    bool used = false;
    for (auto* r : hub.requests) used = used || r->root == root;
    if (!used) {
      for (auto it = hub.listeners.begin(); it != hub.listeners.end(); ++it) {
        if (it->first != root) continue;
        idle = std::move(it->second);
        hub.listeners.erase(it);
        break;
      }
    }
  }
  if (!idle) return;
  // Nobody on this panel listens any more: stop the thread (outside the hub's lock, which it takes).
  host::WriteRecord(idle->stop[1].get(), "x", 1);
  if (idle->thread.joinable()) idle->thread.join();
  host::Remove(idle->fifo);
}

}  // namespace

// Tells every panel process listening on the panel, this one included.
void BroadcastDeviceChange(const Panel& panel, const GUID& deviceClass, bool attached, const std::wstring& device) {
  std::string record = EncodeDeviceDetail(deviceClass, attached, device);
  DeliverLocally(panel.Root(), record);
  std::string padded = record;
  padded.resize(DEVDETAIL_MAX_BYTES, '\0');
  std::vector<std::string> own;
  {
    auto& hub = TheHub();
    std::lock_guard lock(hub.mutex);
    for (auto& [root, l] : hub.listeners) own.push_back(l->fifo);
  }
  std::string dir = NotifyDir(panel.Root());
  auto entries = host::ListFolder(dir);
  if (!entries) return;
  for (const auto& e : *entries) {
    if (e.name.size() <= 5 || !e.name.ends_with(".fifo") || e.kind != host::EntryKind::Fifo) continue;
    std::string fifo = dir + "/" + e.name;
    if (std::find(own.begin(), own.end(), fifo) != own.end()) continue;
    bool readerGone = false;
    host::Fd fd = host::OpenFifoWriter(fifo, &readerGone);
    if (!fd.ok()) {
      if (readerGone) host::Remove(fifo);  // its reader is gone
      continue;
    }
    // A full FIFO drops the record rather than stall the attaching process.
    host::WriteRecord(fd.get(), padded.data(), padded.size());
  }
}

}  // namespace ce::detail

namespace ce {

HANDLE RequestDeviceNotifications(const GUID* deviceClass, HANDLE queue, BOOL all) {
  auto end = detail::LookupHandleAs<detail::QueueEnd>(queue);
  if (!deviceClass || !end || !end->reader()) {
    SetLastError(end || !queue ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Panel> panel;
  try {
    panel = Panel::CurrentShared();
  } catch (const PanelError&) {
    SetLastError(ERROR_NOT_READY);
    return nullptr;
  }
  auto request = std::make_shared<detail::NotificationRequest>(
      panel->Root(), *deviceClass, std::make_shared<detail::QueueEnd>(end->core(), false));
  {
    auto& hub = detail::TheHub();
    std::lock_guard lock(hub.mutex);
    if (!detail::EnsureListener(hub, panel->Root())) {
      SetLastError(ERROR_GEN_FAILURE);
      return nullptr;
    }
    hub.requests.push_back(request.get());
  }
  if (all && *deviceClass == BLOCK_DRIVER_GUID) {
    detail::RefreshPanelConfig(*panel);
    for (const auto& store : detail::storage::ListStores(*panel)) {
      if (!store.present) continue;
      detail::PostToQueue(*request->writer->core(), detail::EncodeDeviceDetail(*deviceClass, true, store.device));
    }
  }
  return detail::AddHandle(request);
}

BOOL StopDeviceNotifications(HANDLE request) {
  if (!detail::LookupHandleAs<detail::NotificationRequest>(request)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return detail::RemoveHandle(request) ? TRUE : FALSE;
}

}  // namespace ce
