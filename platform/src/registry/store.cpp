#include "registry/store.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "ce/registry.h"
#include "host/calls.h"
#include "host/fs.h"
#include "host/process.h"
#include "internal.h"

namespace ce::detail::registry {
namespace {

// Writers of other processes hold the lock for one short transaction; a process that dies holding
// it loses it with its file locks. Several busy writers on a loaded machine can keep one waiting for
// seconds: a registry write must not fail for that alone.
constexpr int kBusyTimeoutMs = 60000;
constexpr std::int64_t kSchemaVersion = 1;

[[noreturn]] void StoreFail(DWORD code) { throw RegError{static_cast<LONG>(code)}; }

// The host folder of a panel folder name, matched without case as the panel's file system does;
// the name as given when there is none yet.
std::string ChildNoCase(const std::string& dir, const std::wstring& name) {
  std::string exact = dir + "/" + ToUtf8(name);
  if (host::IsDir(exact)) return exact;
  if (auto entries = host::ListFolder(dir))
    for (const auto& e : *entries)
      if (EqualsNoCase(FromUtf8(e.name), name) && host::IsDir(dir + "/" + e.name)) return dir + "/" + e.name;
  return exact;
}

// Puts a store in place when the folder has none: a copy of the factory store, or an empty file
// (an empty database) when the panel has no factory store. Done under a lock on the folder, so
// that two processes starting at once neither rebuild twice nor remove each other's log.
void EnsureStoreFile(const std::string& dir, const std::string& path, const std::string& factory) {
  if (host::Exists(path)) return;
  if (!host::MakeDirs(dir)) StoreFail(ERROR_REGISTRY_IO_FAILED);
  host::Fd folder = host::OpenFile(dir, host::kDirectory);
  if (!folder.ok() || !host::LockFile(folder.get(), host::LockKind::Exclusive)) StoreFail(ERROR_REGISTRY_IO_FAILED);
  bool ok = true;
  if (!host::Exists(path)) {
    // A log left without its database would be replayed into the new one.
    host::Remove(path + host::PanelPaths::kRegistryLogSuffix);
    host::Remove(path + host::PanelPaths::kRegistryIndexSuffix);
    std::string content;
    if (host::Exists(factory)) {
      auto bytes = host::ReadFile(factory);
      ok = bytes.has_value();
      if (ok) content = std::move(*bytes);
    }
    ok = ok && host::WriteFileAtomic(path, content);
  }
  if (!ok) StoreFail(ERROR_REGISTRY_IO_FAILED);
}

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER,"  // NULL for the roots
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " chars INTEGER NOT NULL,"  // length of name in characters
    " class TEXT NOT NULL DEFAULT '',"
    " class_chars INTEGER NOT NULL DEFAULT 0,"
    " volatile INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS keys_by_name ON keys(parent, folded);"
    "CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent);"  // creation order: (parent, id)
    "CREATE INDEX IF NOT EXISTS keys_volatile ON keys(id) WHERE volatile;"
    // A value's id is its key's id times 2^32 plus its number within the key, so the values of a
    // key lie together in creation order and a new value writes only the table and one index.
    "CREATE TABLE IF NOT EXISTS vals("
    " id INTEGER PRIMARY KEY,"
    " key INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " folded TEXT NOT NULL,"
    " chars INTEGER NOT NULL,"
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL);"
    "CREATE UNIQUE INDEX IF NOT EXISTS vals_by_name ON vals(key, folded);"
    "CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, name);"
    "INSERT OR IGNORE INTO keys(id, parent, name, folded, chars) VALUES"
    " (1, NULL, 'HKEY_CLASSES_ROOT', 'hkey_classes_root', 17),"
    " (2, NULL, 'HKEY_CURRENT_USER', 'hkey_current_user', 17),"
    " (3, NULL, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine', 18),"
    " (4, NULL, 'HKEY_USERS', 'hkey_users', 10);"
    "PRAGMA user_version = 1;";

// Volatile keys and everything below them (a volatile key holds only volatile keys, but a store
// written by hand may not keep to that).
constexpr const char* kDropVolatile =
    "WITH RECURSIVE doomed(id) AS (SELECT id FROM keys WHERE volatile"
    " UNION SELECT k.id FROM keys k JOIN doomed d ON k.parent = d.id)"
    " DELETE FROM vals WHERE key IN doomed;"
    "WITH RECURSIVE doomed(id) AS (SELECT id FROM keys WHERE volatile"
    " UNION SELECT k.id FROM keys k JOIN doomed d ON k.parent = d.id)"
    " DELETE FROM keys WHERE id IN doomed;";

}  // namespace

LONG CodeOf(int sqliteResult) {
  switch (sqliteResult & 0xFF) {
    case SQLITE_FULL:
      return static_cast<LONG>(ERROR_DISK_FULL);
    case SQLITE_NOMEM:
      return static_cast<LONG>(ERROR_OUTOFMEMORY);
    case SQLITE_TOOBIG:
      return static_cast<LONG>(ERROR_NOT_ENOUGH_MEMORY);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return static_cast<LONG>(ERROR_BADDB);
    default:
      return static_cast<LONG>(ERROR_REGISTRY_IO_FAILED);
  }
}

// ---- Statement -----------------------------------------------------------------------------

Statement::Statement(Store& store, const char* sql) : store_(store), stmt_(store.Prepared(sql)) {}

Statement::~Statement() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) throw RegError{CodeOf(rc)};
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) throw RegError{CodeOf(rc)};
  return *this;
}

Statement& Statement::BindBlob(int index, const void* data, std::size_t size) {
  // An empty blob, not NULL: a value of zero bytes is still a value.
  int rc = size == 0 ? sqlite3_bind_zeroblob(stmt_, index, 0)
                     : sqlite3_bind_blob64(stmt_, index, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) throw RegError{CodeOf(rc)};
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw RegError{CodeOf(rc)};
}

int Statement::Run() {
  while (Step()) {
  }
  return sqlite3_changes(store_.Db());
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string_view Statement::Text(int column) const {
  auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

std::string_view Statement::Blob(int column) const {
  auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string_view();
}

// ---- Transaction ---------------------------------------------------------------------------

Transaction::Transaction(Store& store, bool immediate) : store_(store) {
  if (!sqlite3_get_autocommit(store.Db())) {
    open_ = false;
    return;
  }
  Statement(store, immediate ? "BEGIN IMMEDIATE" : "BEGIN").Run();
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(store_.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::Commit() {
  if (!open_) return;
  Statement(store_, "COMMIT").Run();
  open_ = false;
}

// ---- ChangeCounter -------------------------------------------------------------------------

struct ChangeCounter::Shared {
  std::atomic<std::uint64_t> begun;
  std::atomic<std::uint64_t> ended;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the counters are shared between processes");

namespace {

constexpr std::size_t kCounterFileSize = 4096;

}  // namespace

ChangeCounter::~ChangeCounter() = default;

void ChangeCounter::Open(const std::string& path) {
  host::Fd fd = host::OpenFile(path, host::kWrite | host::kCreate);
  if (!fd.ok()) StoreFail(ERROR_REGISTRY_IO_FAILED);
  // Growing the file adds zeros, so every process that starts it starts it the same.
  auto size = host::FileSize(fd.get());
  if (!size || (*size < kCounterFileSize && !host::Resize(fd.get(), kCounterFileSize))) StoreFail(ERROR_REGISTRY_IO_FAILED);
  mapping_ = host::Mapping::OfFile(fd.get(), kCounterFileSize);
  if (!mapping_.ok()) StoreFail(ERROR_REGISTRY_IO_FAILED);
  shared_ = static_cast<Shared*>(mapping_.data());
}

std::optional<std::uint64_t> ChangeCounter::Quiet() const {
  std::uint64_t ended = shared_->ended.load();
  std::uint64_t begun = shared_->begun.load();
  if (begun != ended) return std::nullopt;
  return begun;
}

void ChangeCounter::Begin() { shared_->begun.fetch_add(1); }
void ChangeCounter::End() { shared_->ended.fetch_add(1); }

void ChangeCounter::Reset() {
  // "begun" never goes back, so no cache filled before is valid afterwards.
  std::uint64_t next = std::max(shared_->begun.load(), shared_->ended.load()) + 1;
  shared_->begun.store(next);
  shared_->ended.store(next);
}

// ---- WriteTransaction ----------------------------------------------------------------------

WriteTransaction::WriteTransaction(Store& store) : store_(store) {
  if (!sqlite3_get_autocommit(store.Db())) {
    open_ = false;
    return;
  }
  Statement(store, "BEGIN IMMEDIATE").Run();
  store.Counter().Begin();
}

WriteTransaction::~WriteTransaction() {
  if (!open_) return;
  sqlite3_exec(store_.Db(), "ROLLBACK", nullptr, nullptr, nullptr);
  store_.Counter().End();
}

void WriteTransaction::Commit() {
  if (!open_) return;
  Statement(store_, "COMMIT").Run();
  open_ = false;
  store_.Counter().End();
}

void WriteTransaction::Abandon() {
  if (!open_) return;
  open_ = false;
  store_.Counter().End();
}

// ---- Store ---------------------------------------------------------------------------------

Store::Store(std::shared_ptr<Panel> panel, std::string dir, std::string path, sqlite3* db)
    : panel_(panel), dir_(std::move(dir)), path_(std::move(path)), db_(db) {}

Store::~Store() {
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

std::unique_ptr<Store> Store::Open(const std::shared_ptr<Panel>& panel) {
  using host::PanelPaths;
  const auto paths = PathsOf(*panel);
  std::string dir = ChildNoCase(ChildNoCase(paths.Fs(), PanelPaths::kRegistryVolume), PanelPaths::kRegistryFolder);
  std::string path = dir + "/" + PanelPaths::kRegistryFile;
  EnsureStoreFile(dir, path, paths.FactoryRegistry());
  // A fault armed on the host's calls reaches the database's own reads and writes too.
  host::sys::RouteDatabaseCalls();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close_v2(db);
    throw RegError{CodeOf(rc)};
  }
  std::unique_ptr<Store> store(new Store(panel, dir, path, db));
  store->counter_.Open(path + PanelPaths::kRegistryCounterSuffix);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  {
    Statement mode(*store, "PRAGMA journal_mode=WAL");
    if (!mode.Step() || mode.Text(0) != "wal") StoreFail(ERROR_REGISTRY_IO_FAILED);
  }
  // Commits reach the log without waiting for the disk; checkpoints and RegFlushKey sync. A
  // process that dies loses nothing it committed, and the store stays whole.
  store->Exec("PRAGMA synchronous=NORMAL");
  // Reads of a large store come from memory: the file mapped (the store stays far below this), and
  // a page cache that holds the indexes of a store of many values.
  store->Exec("PRAGMA mmap_size=268435456");
  store->Exec("PRAGMA cache_size=-8192");
  store->CreateSchema();
  return store;
}

void Store::CreateSchema() {
  auto version = [&] {
    Statement v(*this, "PRAGMA user_version");
    return v.Step() ? v.Int(0) : 0;
  };
  // The values of a key in name order (the exports' order) came later: a store made before gets
  // the index when it is opened. Layers that do not know it keep it up to date all the same.
  auto ordered = [&] {
    Statement s(*this, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'vals_in_order'");
    return s.Step();
  };
  std::int64_t found = version();
  if (found > kSchemaVersion) StoreFail(ERROR_BADDB);  // written by a newer layer: leave it alone
  if (found == kSchemaVersion && ordered()) return;
  Transaction t(*this, true);
  if (version() == 0) Exec(kSchema);
  if (!ordered()) Exec("CREATE INDEX IF NOT EXISTS vals_in_order ON vals(key, name)");
  t.Commit();
}

std::optional<std::uint64_t> Store::Quiet() {
  auto moment = counter_.Quiet();
  if (moment) return moment;
  // A write under way holds the write lock; a writer that died between its counts does not.
  sqlite3_busy_timeout(db_, 0);
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  if (rc == SQLITE_OK) {
    if (!counter_.Quiet()) counter_.Reset();
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  return std::nullopt;
}

bool Store::KeepReading() {
  if (reading_ && !sqlite3_get_autocommit(db_)) {
    if (counter_.Quiet() == reading_) return true;
  }
  EndReading();
  if (!sqlite3_get_autocommit(db_)) return false;  // in a batch of writes: it reads there
  // The counter is read before the transaction takes its snapshot (at its first read), so the
  // snapshot holds at least every write counted by then.
  auto moment = Quiet();
  if (!moment) return false;
  if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  reading_ = moment;
  return true;
}

void Store::EndReading() {
  if (!reading_) return;
  reading_.reset();
  if (sqlite3_get_autocommit(db_)) return;  // the database ended it itself (after an I/O error)
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Store::DropCache() {
  cache_.clear();
  cacheOrder_.clear();
  cacheBytes_ = 0;
}

const Store::CachedValue* Store::Cached(std::int64_t key, const std::string& folded,
                                        std::optional<std::uint64_t>& moment) {
  moment = Quiet();
  if (!moment || *moment != cacheMoment_) {
    DropCache();
    return nullptr;
  }
  std::string id(reinterpret_cast<const char*>(&key), sizeof key);
  id += folded;
  auto it = cache_.find(id);
  if (it == cache_.end()) return nullptr;
  cacheOrder_.splice(cacheOrder_.begin(), cacheOrder_, it->second);
  return &it->second->value;
}

void Store::Remember(std::optional<std::uint64_t> moment, std::int64_t key, const std::string& folded, DWORD type,
                     std::string_view data) {
  // Enough for the settings a panel keeps; past it the values least recently read make room.
  constexpr std::size_t kMaxBytes = 4 << 20, kMaxData = 4096;
  if (!moment || data.size() > kMaxData) return;
  if (*moment != cacheMoment_) {
    DropCache();
    cacheMoment_ = *moment;
  }
  std::string id(reinterpret_cast<const char*>(&key), sizeof key);
  id += folded;
  const std::size_t bytes = 2 * id.size() + data.size() + 96;  // 96: the entry's own keeping
  if (auto it = cache_.find(id); it != cache_.end()) {
    cacheBytes_ -= it->second->bytes;
    cacheOrder_.erase(it->second);
    cache_.erase(it);
  }
  while (!cacheOrder_.empty() && cacheBytes_ + bytes > kMaxBytes) {
    cacheBytes_ -= cacheOrder_.back().bytes;
    cache_.erase(cacheOrder_.back().id);
    cacheOrder_.pop_back();
  }
  cacheOrder_.push_front(CacheEntry{std::move(id), CachedValue{type, std::string(data)}, bytes});
  cache_.emplace(cacheOrder_.front().id, cacheOrder_.begin());
  cacheBytes_ += bytes;
}

std::optional<std::int64_t> Store::EnumFrom(Listing listing, std::int64_t key, std::int64_t index,
                                            std::optional<std::uint64_t>& moment) {
  moment = Quiet();
  if (!moment || *moment != cursorMoment_) {
    for (auto& cursors : cursors_) cursors.clear();
    return std::nullopt;
  }
  auto& cursors = cursors_[static_cast<int>(listing)];
  auto it = cursors.find(key);
  if (it == cursors.end()) return std::nullopt;
  // The same index again (a caller retrying with a larger buffer), or the next one.
  if (index == it->second.index) return it->second.row;
  if (index == it->second.index + 1) return it->second.row + 1;
  return std::nullopt;
}

void Store::EnumAt(std::optional<std::uint64_t> moment, Listing listing, std::int64_t key, std::int64_t index,
                   std::int64_t row) {
  if (!moment) return;
  if (*moment != cursorMoment_) {
    for (auto& cursors : cursors_) cursors.clear();
    cursorMoment_ = *moment;
  }
  auto& cursors = cursors_[static_cast<int>(listing)];
  if (cursors.size() >= 4096) cursors.clear();  // walks of many keys at once: start again
  cursors[key] = Cursor{index, row};
}

sqlite3_stmt* Store::Prepared(const char* sql) {
  auto it = statements_.find(sql);
  if (it != statements_.end()) return it->second;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw RegError{CodeOf(rc)};
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

void Store::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw RegError{CodeOf(rc)};
}

void Store::Flush() {
  // A store whose file is gone was cleared with the persisted registry ("\RegPart\Windows"): what
  // this process still writes lasts until the reboot, which starts again from rom/.
  if (!host::Exists(path_)) return;
  // The checkpoint keeps the log short; it may stop short of the end while another process reads,
  // so the log itself is synced too: whatever was committed is on the disk afterwards.
  int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) throw RegError{CodeOf(rc)};
  if (!host::SyncPath(path_ + host::PanelPaths::kRegistryLogSuffix, true) || !host::SyncPath(path_) || !host::SyncPath(dir_))
    StoreFail(ERROR_REGISTRY_IO_FAILED);
}

void Store::SaveCopy(const std::string& path) {
  std::string tmp = path + ".tmp." + std::to_string(host::Pid());
  host::Remove(tmp);
  Statement(*this, "VACUUM INTO ?1").Bind(1, tmp).Run();
  sqlite3* copy = nullptr;
  int rc = sqlite3_open_v2(tmp.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(copy, kDropVolatile, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(copy, "VACUUM", nullptr, nullptr, nullptr);
  int closed = sqlite3_close_v2(copy);
  if (rc == SQLITE_OK) rc = closed;
  if (rc != SQLITE_OK) {
    host::Remove(tmp);
    throw RegError{CodeOf(rc)};
  }
  if (!host::SyncPath(tmp) || !host::Rename(tmp, path)) {
    host::Remove(tmp);
    StoreFail(ERROR_REGISTRY_IO_FAILED);
  }
  host::SyncPath(host::Parent(path));
}

void DropVolatileKeys(Store& store) {
  WriteTransaction t(store);
  store.Exec(kDropVolatile);
  t.Commit();
}

}  // namespace ce::detail::registry
