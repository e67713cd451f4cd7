// Attaching and detaching external volumes: panel.xml records it, the processes that asked are told.
#include "ce/storage.h"
#include "devices/storage/Notifications.h"
#include "devices/storage/Stores.h"
#include "files/volume_mount.h"
#include "host/fs.h"
#include "panel/storage.h"

namespace ce {
namespace {

// Serialises attach and detach of concurrent tools, so neither loses the other's panel.xml change.
class ConfigLock {
 public:
  explicit ConfigLock(const Panel& panel) : lock_(detail::PathsOf(panel).AttachLock()) {
    if (!lock_.ok()) throw PanelError("cannot lock " + detail::PathsOf(panel).StoreTables());
  }

 private:
  host::FileLock lock_;
};

VolumeConfig& ExternalVolume(PanelConfig& config, const std::wstring& volume) {
  std::wstring name = volume;
  while (!name.empty() && name.front() == L'\\') name.erase(0, 1);
  VolumeConfig* v = config.FindVolume(name);
  if (!v) throw PanelError("panel.xml has no volume \"" + detail::ToUtf8(name) + "\"");
  if (!v->external) throw PanelError("\"" + detail::ToUtf8(v->name) + "\" is not an external volume");
  return *v;
}

std::wstring StoreDevice(const Panel& panel, const std::wstring& volume) {
  for (const auto& store : detail::storage::ListStores(panel))
    for (const auto& v : store.volumes)
      if (detail::EqualsNoCase(v, volume)) return store.device;
  return {};
}

}  // namespace

void AttachVolume(const std::wstring& volume, const std::string& hostDir) {
  auto& panel = Panel::Current();
  ConfigLock lock(panel);
  panel.ReloadConfig();
  PanelConfig config = *panel.Config();
  VolumeConfig& v = ExternalVolume(config, volume);
  if (v.attached) throw PanelError("\"" + detail::ToUtf8(v.name) + "\" is attached already");
  auto resolved = host::RealPath(hostDir);
  if (!resolved || !host::IsDir(*resolved)) throw PanelError(hostDir + " is not a folder");
  std::string dir = *resolved;
  // A medium inside the panel would show the panel's own files twice, under two volumes.
  if (dir == panel.Root() || dir.starts_with(panel.Root() + "/"))
    throw PanelError(hostDir + " lies inside the panel");
  v.attached = true;
  v.hostDir = dir;
  std::wstring name = v.name;
  panel.UpdateConfig(config);
  std::wstring device = StoreDevice(panel, name);
  if (!device.empty()) detail::BroadcastDeviceChange(panel, BLOCK_DRIVER_GUID, true, device);
}

void DetachVolume(const std::wstring& volume) {
  auto& panel = Panel::Current();
  ConfigLock lock(panel);
  panel.ReloadConfig();
  PanelConfig config = *panel.Config();
  VolumeConfig& v = ExternalVolume(config, volume);
  if (!v.attached) throw PanelError("\"" + detail::ToUtf8(v.name) + "\" is not attached");
  v.attached = false;
  v.hostDir.clear();
  std::wstring name = v.name;
  panel.UpdateConfig(config);
  // After panel.xml says so: a file opened before this point is cut off, one opened after cannot be.
  detail::VolumeMount::End(panel.Root(), name);
  std::wstring device = StoreDevice(panel, name);
  if (device.empty()) return;
  detail::BroadcastDeviceChange(panel, BLOCK_DRIVER_GUID, false, device);
  // Another volume of the same medium stays: it arrives again with what is left on it.
  if (auto store = detail::storage::FindStore(panel, device); store && store->present)
    detail::BroadcastDeviceChange(panel, BLOCK_DRIVER_GUID, true, device);
}

}  // namespace ce
