/*
 * Keeps a per-process map from each volume's host folder to its used bytes. A volume is measured
 * by walking its tree the first time it is asked about, and later changes are counted on top.
 * Every public call holds the ledger mutex, and Entry must only be called with that lock held.
 * Reservations fail once capacity would be passed. Adjustments to volumes not yet measured are
 * dropped. ForgetUsage makes the next call measure again.
 */
#include "files/usage.h"

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "host/fs.h"
#include "internal.h"

namespace ce::detail {
namespace {

struct Ledger {
  std::mutex mutex;
  std::map<std::string, std::uint64_t> used;
};

Ledger& TheLedger() {
  static auto* ledger = new Ledger;  // writes may happen from atexit code
  return *ledger;
}

std::uint64_t Measure(const std::string& folder, bool skipVolumes, int depth) {
  // Trees deeper than 256 levels count as 0 below that depth, which bounds the recursion.
  if (depth > 256) return 0;
  auto entries = host::ListFolder(folder);
  if (!entries) return 0;
  std::shared_ptr<const PanelConfig> config;
  if (skipVolumes) {
    try {
      // If no panel can be had, config stays null and every entry is counted.
      config = Panel::Current().Config();
    } catch (const std::exception&) {
    }
  }
  std::uint64_t total = 0;
  for (const auto& e : *entries) {
    // Only the top level skips volume folders, because recursion passes false.
    if (config && config->FindVolume(FromUtf8(e.name))) continue;
    std::string path = folder + "/" + e.name;
    struct stat st;
    // lstat does not follow links, so a symlink is neither counted nor descended into.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    else if (S_ISDIR(st.st_mode)) total += Measure(path, false, depth + 1);
  }
  return total;
}

// With the ledger locked.
std::uint64_t& Entry(Ledger& l, const VolumeRef& v) {
  auto it = l.used.find(v.key);
  // The walk runs under the lock, so other calls wait for it.
  if (it == l.used.end()) it = l.used.emplace(v.key, Measure(v.key, v.objectStore, 0)).first;
  return it->second;
}

}  // namespace

std::uint64_t UsedBytes(const VolumeRef& volume) {
  auto& l = TheLedger();
  std::lock_guard lock(l.mutex);
  return Entry(l, volume);
}

DWORD ReserveSpace(const VolumeRef& volume, std::uint64_t bytes) {
  if (bytes == 0) return ERROR_SUCCESS;
  auto& l = TheLedger();
  std::lock_guard lock(l.mutex);
  auto& used = Entry(l, volume);
  // Written this way to avoid unsigned wraparound: with capacity 100 and used 90, 20 bytes fail
  // because 20 > 10.
  if (used > volume.capacity || bytes > volume.capacity - used) return ERROR_DISK_FULL;
  used += bytes;
  return ERROR_SUCCESS;
}

void AdjustUsage(const VolumeRef& volume, std::int64_t delta) {
  if (delta == 0) return;
  auto& l = TheLedger();
  std::lock_guard lock(l.mutex);
  auto it = l.used.find(volume.key);
  if (it == l.used.end()) return;  // measured later, with this change in it
  // The total clamps at zero: used 5 with delta -8 leaves 0.
  if (delta < 0 && static_cast<std::uint64_t>(-delta) > it->second) it->second = 0;
  else it->second += static_cast<std::uint64_t>(delta);
}

std::uint64_t TreeBytes(const std::string& host) { return Measure(host, false, 0); }

void ForgetUsage() {
  auto& l = TheLedger();
  std::lock_guard lock(l.mutex);
  l.used.clear();
}

}  // namespace ce::detail
