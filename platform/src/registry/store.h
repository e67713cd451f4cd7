// The registry store of one panel: an SQLite database in the panel's "\RegPart\Windows" folder, in
// WAL mode, shared by every panel process. Keys and values are rows; a key handle remembers its row
// id, and ids are never reused, so a handle to a deleted key can never reach a newer one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ce/types.h"
#include "host/memory.h"
#include "panel/panel.h"

namespace ce::detail::registry {

// An error that ends a registry call with its code.
struct RegError {
  LONG code;
};

// The error code for an SQLite result.
LONG CodeOf(int sqliteResult);

// The range of value ids of a key (see the schema).
constexpr std::int64_t FirstValueId(std::int64_t key) { return key << 32; }
constexpr std::int64_t LastValueId(std::int64_t key) { return (key << 32) | 0xFFFFFFFF; }

// Row ids of the four roots, HKEY_CLASSES_ROOT .. HKEY_USERS.
constexpr std::int64_t kFirstRootId = 1;
constexpr std::int64_t kRootCount = 4;

class Store;

// One prepared statement of the store, reset and unbound when it goes.
class Statement {
 public:
  Statement(Store& store, const char* sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindBlob(int index, const void* data, std::size_t size);
  // True for a row, false at the end; any failure throws RegError.
  bool Step();
  // Runs a statement that answers no rows; the number of rows it changed.
  int Run();
  std::int64_t Int(int column) const;
  std::string_view Text(int column) const;
  std::string_view Blob(int column) const;

 private:
  Store& store_;
  sqlite3_stmt* stmt_;
};

// A transaction on the store: rolled back unless committed.
class Transaction {
 public:
  // Immediate transactions take the write lock at once (waiting for it under the busy timeout),
  // so a write never fails half-way on a lock upgrade.
  // Inside a transaction already open (a batch of writes), it is part of that one.
  Transaction(Store& store, bool immediate);
  ~Transaction();
  void Commit();

 private:
  Store& store_;
  bool open_ = true;
};

// Tells this process, without reading the database, whether any panel process may have written
// the store since a given moment: two counters in a small file beside it, shared by every process.
// A writer counts itself in after it takes the store's write lock and out after it commits, so
// "begun == ended" means no write is under way.
class ChangeCounter {
 public:
  ChangeCounter() = default;
  ~ChangeCounter();
  ChangeCounter(const ChangeCounter&) = delete;
  ChangeCounter& operator=(const ChangeCounter&) = delete;

  // Throws RegError when the file cannot be shared.
  void Open(const std::string& path);
  // The number of writes begun so far when none is under way; nullopt while one is.
  std::optional<std::uint64_t> Quiet() const;
  void Begin();
  void End();
  // After a writer died between its two counts (only while holding the write lock): moves both
  // past every value seen so far, which also drops what any process cached.
  void Reset();

 private:
  struct Shared;
  host::Mapping mapping_;
  Shared* shared_ = nullptr;
};

// A write transaction counted by the change counter: takes the write lock at once, rolls back
// unless committed.
class WriteTransaction {
 public:
  // Inside a transaction already open (a batch of writes), it is part of that one.
  explicit WriteTransaction(Store& store);
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void Commit();
  // The database ended the transaction itself (rolled back on an I/O error): nothing to end here.
  void Abandon();

 private:
  Store& store_;
  bool open_ = true;
};

class Store {
 public:
  // Opens the store of panel, rebuilding it from the factory store when it is missing; throws
  // RegError.
  static std::unique_ptr<Store> Open(const std::shared_ptr<Panel>& panel);
  ~Store();

  bool Serves(const std::shared_ptr<Panel>& panel) const { return panel_.lock() == panel; }
  sqlite3* Db() { return db_; }
  sqlite3_stmt* Prepared(const char* sql);
  void Exec(const char* sql);

  // Makes everything written so far durable: a checkpoint, then the files reach the disk.
  void Flush();
  // Writes a copy without volatile keys to path (through a temporary file and rename).
  void SaveCopy(const std::string& path);

  const std::string& Path() const { return path_; }

  ChangeCounter& Counter() { return counter_; }

  // One read transaction shared by the read calls that follow each other while no process writes
  // the store, so that a call pays for no read locks of its own. KeepReading opens it, or keeps the
  // one open while the change counter stands where it stood when it began; false while a write is
  // under way somewhere (the call then reads in its own transaction). EndReading ends it: before
  // this process writes, flushes or copies the store, and when the registry goes idle, since an
  // open read keeps every process's checkpoints short of the writes that came after it.
  bool KeepReading();
  void EndReading();
  bool Reading() const { return reading_.has_value(); }

  // Values this process read, served again while no process wrote the store since. The first form
  // answers nullptr on a miss and gives the moment to pass to Remember after reading the store.
  struct CachedValue {
    DWORD type;
    std::string data;
  };
  const CachedValue* Cached(std::int64_t key, const std::string& folded, std::optional<std::uint64_t>& moment);
  void Remember(std::optional<std::uint64_t> moment, std::int64_t key, const std::string& folded, DWORD type,
                std::string_view data);

  // Where the last enumeration of a key's values (or sub-keys) stood, so that the next index goes
  // on from that row instead of counting rows from the first. EnumFrom gives the lowest row id the
  // entry at `index` may have, when it is known (no process wrote the store since), and the moment
  // to pass to EnumAt with the row found.
  enum class Listing { kValues, kKeys };
  std::optional<std::int64_t> EnumFrom(Listing listing, std::int64_t key, std::int64_t index,
                                       std::optional<std::uint64_t>& moment);
  void EnumAt(std::optional<std::uint64_t> moment, Listing listing, std::int64_t key, std::int64_t index,
              std::int64_t row);

 private:
  Store(std::shared_ptr<Panel> panel, std::string dir, std::string path, sqlite3* db);
  void CreateSchema();

  std::weak_ptr<Panel> panel_;
  std::string dir_;
  std::string path_;
  sqlite3* db_;
  std::optional<std::uint64_t> Quiet();

  std::unordered_map<const char*, sqlite3_stmt*> statements_;
  ChangeCounter counter_;
  std::optional<std::uint64_t> reading_;  // the moment the shared read transaction began at
  // Most recently used first; past its size the least recently used values go.
  struct CacheEntry {
    std::string id;
    CachedValue value;
    std::size_t bytes;
  };
  std::list<CacheEntry> cacheOrder_;
  std::unordered_map<std::string_view, std::list<CacheEntry>::iterator> cache_;
  std::uint64_t cacheMoment_ = 0;
  std::size_t cacheBytes_ = 0;
  void DropCache();

  struct Cursor {
    std::int64_t index;
    std::int64_t row;
  };
  std::unordered_map<std::int64_t, Cursor> cursors_[2];  // by key id, one map per Listing
  std::uint64_t cursorMoment_ = 0;
};

// Removes every volatile key with everything below it.
void DropVolatileKeys(Store& store);


}  // namespace ce::detail::registry
