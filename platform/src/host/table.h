// A panel table: a folder of records shared by the panel's processes (the process table, the window
// records, the hook holders, registered messages, handle blocks, the device state in dev/ …).
//
// One file per record, always replaced whole (written beside it, renamed in), so a reader never
// sees half a record. Writers take the table's lock (<folder>/.lock) alone; a listing shares it, so
// it never misses a record that is replaced meanwhile. Locks die with their process.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs.h"

namespace ce::host {

class PanelTable {
 public:
  // durable: records reach the disk before they count as written (device state that outlives a
  // boot); the tables under run/ are emptied at boot and need not.
  explicit PanelTable(std::string dir, bool durable = false) : dir_(std::move(dir)), durable_(durable) {}
  const std::string& Dir() const { return dir_; }
  std::string PathOf(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Takes the table's lock for the owner's lifetime (the folder is made when missing).
  FileLock Lock(LockKind kind = LockKind::Exclusive) const;

  std::optional<std::string> Read(std::string_view name) const;
  // Replaces (or adds) a record; false when it could not be written.
  bool Replace(std::string_view name, std::string_view bytes) const;
  // True when the record is gone (or never was).
  bool Remove(std::string_view name) const;
  bool Contains(std::string_view name) const;

  // A counter kept as a record ("next=<n>"): under the lock, answers its value (at least floor)
  // and stores that plus step. nullopt when the table cannot be written.
  std::optional<std::uint64_t> TakeNumber(std::string_view name, std::uint64_t floor, std::uint64_t step) const;
  // Sets a counter (call with the lock held).
  bool SetNumber(std::string_view name, std::uint64_t next) const;

  struct Entry {
    std::string name;
    std::string bytes;
  };
  // Every record, in no particular order: names starting with '.' (the lock) and records being
  // written are left out. Call with the lock held (shared is enough).
  std::vector<Entry> List() const;

 private:
  std::string dir_;
  bool durable_;
};

// The one record format of the run/ tables: "key=value" lines. Text values are escaped ('%', tab,
// CR and LF as %XX), so a value never breaks a line.
class Record {
 public:
  Record& Set(const std::string& key, std::string value);
  Record& Set(const std::string& key, std::uint64_t value);
  Record& SetText(const std::string& key, std::wstring_view text);
  // Texts kept in one value, each escaped, separated by tabs.
  Record& SetTexts(const std::string& key, const std::vector<std::wstring>& texts);

  std::optional<std::string> Get(const std::string& key) const;
  // nullopt when missing or not a number.
  std::optional<std::uint64_t> Number(const std::string& key) const;
  std::wstring Text(const std::string& key) const;
  std::vector<std::wstring> Texts(const std::string& key) const;

  std::string Encode() const;
  // Lines without '=' are skipped.
  static Record Parse(std::string_view bytes);

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Text kept as one line: '%', tab, CR and LF become %XX; what is no valid escape stays as it is.
std::string EscapeLine(std::wstring_view text);
std::wstring UnescapeLine(std::string_view text);

}  // namespace ce::host
