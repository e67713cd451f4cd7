#include "devices/storage/ConfigWatch.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <tuple>

namespace ce::detail {

void RefreshPanelConfig(Panel& panel) {
  struct stat st;
  if (::stat(panel.ConfigPath().c_str(), &st) != 0) return;
  // panel.xml is replaced by rename, so a new inode tells a rewrite even within one clock tick.
  using Key = std::tuple<ino_t, time_t, long, off_t>;
  Key key{st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
  static std::mutex mutex;
  static std::map<const Panel*, Key> seen;
  {
    std::lock_guard lock(mutex);
    auto it = seen.find(&panel);
    if (it != seen.end() && it->second == key) return;
    seen[&panel] = key;
  }
  try {
    panel.ReloadConfig();
  } catch (const PanelError&) {
    std::lock_guard lock(mutex);
    seen.erase(&panel);
  }
}

}  // namespace ce::detail
