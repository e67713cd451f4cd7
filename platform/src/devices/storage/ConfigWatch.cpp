#include "devices/storage/ConfigWatch.h"

#include <atomic>
#include <map>
#include <mutex>

#include "host/fs.h"

namespace ce::detail {
namespace {

std::atomic<std::uint64_t> gChanges{0};

}  // namespace

std::uint64_t PanelConfigChanges() { return gChanges.load(std::memory_order_acquire); }

void RefreshPanelConfig(Panel& panel) {
  auto key = host::Stamp(PathsOf(panel).Config());
  if (!key) return;
  // panel.xml is replaced by rename, so a new inode tells a rewrite even within one clock tick.
  static std::mutex mutex;
  static std::map<const Panel*, host::FileStamp> seen;
  {
    std::lock_guard lock(mutex);
    auto it = seen.find(&panel);
    if (it != seen.end() && it->second == *key) return;
    seen[&panel] = *key;
    gChanges.fetch_add(1, std::memory_order_acq_rel);
  }
  try {
    panel.ReloadConfig();
  } catch (const PanelError&) {
    std::lock_guard lock(mutex);
    seen.erase(&panel);
  }
}

}  // namespace ce::detail
