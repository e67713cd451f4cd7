#include "devices/storage/ConfigWatch.h"

#include <map>
#include <mutex>

#include "host/fs.h"

namespace ce::detail {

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
  }
  try {
    panel.ReloadConfig();
  } catch (const PanelError&) {
    std::lock_guard lock(mutex);
    seen.erase(&panel);
  }
}

}  // namespace ce::detail
