/*
 * Keeps one process-wide table, guarded by a single mutex, of payload addresses that were posted
 * but not yet taken, together with each payload's type and deleter. Register adds an entry, and
 * Take removes it only when the type matches.
 */
#include "PostedPayload.h"

#include <map>
#include <mutex>
#include <typeindex>

namespace posted_payload::detail {
namespace {

struct Entry {
  std::type_index type;
  void (*destroy)(void*);
};

struct Table {
  std::mutex mutex;
  std::map<ce::LPARAM, Entry> entries;
  ~Table() {
    // Payloads that nobody took are freed when the static table is destroyed at process exit.
    for (auto& [token, entry] : entries) entry.destroy(reinterpret_cast<void*>(token));
  }
};

Table& Payloads() {
  static Table table;
  return table;
}

}  // namespace

ce::LPARAM Register(void* object, const std::type_info& type, void (*destroy)(void*)) {
  auto token = reinterpret_cast<ce::LPARAM>(object);
  Table& table = Payloads();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.entries.insert_or_assign(token, Entry{std::type_index(type), destroy});
  return token;
}

void* Take(ce::LPARAM lParam, const std::type_info& type) {
  Table& table = Payloads();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.entries.find(lParam);
  // An unregistered lParam or a wrong type gives null and leaves any entry in place.
  if (it == table.entries.end() || it->second.type != std::type_index(type)) return nullptr;
  table.entries.erase(it);
  return reinterpret_cast<void*>(lParam);
}

}  // namespace posted_payload::detail
