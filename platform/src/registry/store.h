// The registry store of one panel: an SQLite database in the panel's "\RegPart\Windows" folder, in
// WAL mode, shared by every panel process. Keys and values are rows; a key handle remembers its row
// id, and ids are never reused, so a handle to a deleted key can never reach a newer one.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ce/panel.h"
#include "ce/types.h"

namespace ce::detail::registry {

// An error that ends a registry call with its code.
struct RegError {
  LONG code;
};

// The error code for an SQLite result.
LONG CodeOf(int sqliteResult);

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
  Transaction(Store& store, bool immediate);
  ~Transaction();
  void Commit();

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

 private:
  Store(std::shared_ptr<Panel> panel, std::string dir, std::string path, sqlite3* db);
  void CreateSchema();

  std::weak_ptr<Panel> panel_;
  std::string dir_;
  std::string path_;
  sqlite3* db_;
  std::unordered_map<const char*, sqlite3_stmt*> statements_;
};

// Removes every volatile key with everything below it.
void DropVolatileKeys(Store& store);

// File name of the store in "\RegPart\Windows" and of the factory store in rom/.
inline constexpr const char* kStoreFile = "registry.db";

}  // namespace ce::detail::registry
