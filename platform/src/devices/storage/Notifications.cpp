// Device notifications, across panel processes.
//
// A process that asks for notifications listens on a FIFO of its own, run/notify/<pid>.<n>.fifo
// (mode 0600: only the panel's user can write to it). A process that attaches or detaches a volume
// writes one record into every FIFO there; records are DEVDETAIL_MAX_BYTES long, below the pipe's
// atomic write size, so records of several writers never mix. A FIFO nobody reads any more (its
// process ended) refuses the writer and is removed. Boot empties run/ with the rest.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "ce/storage.h"
#include "devices/storage/ConfigWatch.h"
#include "devices/storage/MsgQueue.h"
#include "devices/storage/Notifications.h"
#include "devices/storage/Stores.h"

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
  int fd = -1;
  int stop[2] = {-1, -1};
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

std::string NotifyDir(const std::string& root) { return root + "/run/notify"; }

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
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(fd, record.data(), record.size());
    if (n != static_cast<ssize_t>(record.size())) continue;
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
  if (!HostMakeDirs(NotifyDir(root))) return false;
  ::chmod(NotifyDir(root).c_str(), 0700);
  static std::atomic<unsigned> serial{0};
  auto listener = std::make_unique<Listener>();
  listener->fifo = NotifyDir(root) + "/" + std::to_string(::getpid()) + "." + std::to_string(serial++) + ".fifo";
  ::unlink(listener->fifo.c_str());
  if (::mkfifo(listener->fifo.c_str(), 0600) != 0) return false;
  // Read and write: the FIFO never reports end of file while writers come and go.
  listener->fd = ::open(listener->fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (listener->fd < 0 || ::pipe2(listener->stop, O_CLOEXEC) != 0) {
    if (listener->fd >= 0) ::close(listener->fd);
    ::unlink(listener->fifo.c_str());
    return false;
  }
  listener->thread = std::thread(Listen, root, listener->fd, listener->stop[0]);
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
  [[maybe_unused]] ssize_t n = ::write(idle->stop[1], "x", 1);
  if (idle->thread.joinable()) idle->thread.join();
  ::unlink(idle->fifo.c_str());
  ::close(idle->fd);
  ::close(idle->stop[0]);
  ::close(idle->stop[1]);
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
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> fifos;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 5 && name.ends_with(".fifo")) fifos.push_back(dir + "/" + name);
  }
  ::closedir(d);
  for (const auto& fifo : fifos) {
    if (std::find(own.begin(), own.end(), fifo) != own.end()) continue;
    struct stat st;
    if (::lstat(fifo.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENXIO) ::unlink(fifo.c_str());  // its reader is gone
      continue;
    }
    // A full FIFO drops the record rather than stall the attaching process.
    [[maybe_unused]] ssize_t n = ::write(fd, padded.data(), padded.size());
    ::close(fd);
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
