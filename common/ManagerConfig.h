// config.xml in the manager's folder: the log level, the directories whose "_rm_" leftovers the
// resident helper removes at its next start, and the restore records that carry a restore across a
// reboot. The same source is compiled into the helper.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct RestoreRecord {
  bool inProgress = false;
  std::wstring repositoryPath;
  bool force = false;
  std::vector<std::wstring> components;
  bool ignoreVestrumCpl = true;
  bool deleteRepositoryAfterRestore = false;
  // The restore's own record, saved before its first change so that a cut restore goes on at the
  // next boot; otherwise what an image change left to restore on the new image.
  bool resumesItself = false;
  // The work folders the restore made, so that a resume removes those and nothing else.
  std::vector<std::wstring> workFolders;
  // The operating-system image ("4613027C.15" and its build) a restore is about to write into the
  // flash, until the panel is known to run it on its own registry; empty for none.
  std::wstring osImage;
  std::uint32_t osImageBuild = 0;
  // The repository that image is written from, so that a write cut before it changed the flash is
  // made again; empty when unknown.
  std::wstring imageRepository;
  // A restore across image 17: the file-system format the memory card must have once that image
  // runs ("Below17" or "From17"), and how far the procedure went ("Saving": its first part puts
  // the card's content on the external disk; "Saved": that part is done; "Card": the second run of
  // a downgrade changes the card).
  std::wstring cardFormat;
  std::wstring os17Step;
  // What the procedure put on the external disk, removed when it ends or is given up; and where
  // the repository it moved there lay before.
  std::vector<std::wstring> externalFiles;
  std::wstring movedFrom;
  // Its resume failed: the panel is not complete, and the record waits for the technician to run
  // the restore again instead of resuming at every start.
  bool stopped = false;
};

class ManagerConfig {
 public:
  // The process-wide object on "\MMCMemory\Vestrum\config.xml", created on first use; destroyed at
  // exit, saving itself then when it is still marked changed.
  static ManagerConfig& Instance();

  // The settings file at path (tests, and the instance above).
  explicit ManagerConfig(const std::wstring& path);
  ~ManagerConfig();
  ManagerConfig(const ManagerConfig&) = delete;
  ManagerConfig& operator=(const ManagerConfig&) = delete;

  std::int32_t GetLogLevel() const { return logLevel_; }
  void SetLogLevel(std::int32_t level) { logLevel_ = level; }
  // The first record still in progress, owned here; callers change it in place.
  RestoreRecord* FindInProgressRestore();
  // The record as held here (its address stays while this object lives); first puts it before the
  // others, so that it is the one resumed first.
  RestoreRecord& AddRestoreRecord(const RestoreRecord& record, bool first = false);
  // Takes out the record held here at that address; nothing when there is none.
  void RemoveRestoreRecord(const RestoreRecord* record);
  void AddCleanupDirectory(const std::wstring& path);
  // Replaces the file as a whole: written beside it, flushed, then renamed over it, so a power cut
  // leaves either the old file or the new one. False when the file could not be replaced.
  bool Save();

  const std::wstring& GetPath() const { return path_; }
  bool IsChanged() const { return changed_; }
  const std::list<RestoreRecord>& GetRestoreRecords() const { return records_; }
  std::list<RestoreRecord>& RestoreRecords() { return records_; }
  const std::vector<std::wstring>& GetCleanupDirectories() const { return cleanupDirectories_; }
  std::vector<std::wstring>& CleanupDirectories() { return cleanupDirectories_; }

  // Reads the file again in place of what this object holds (a copy of the folder brought it).
  void Reload();
  // The document Save writes, as bytes (UTF-8 with its byte-order mark).
  std::string Serialize() const;
  // Reads a document; whatever cannot be read keeps its default.
  void Parse(const std::string& bytes);

 private:
  void Load();

  std::wstring path_;
  bool changed_ = true;
  std::list<RestoreRecord> records_;  // stable addresses for FindInProgressRestore
  std::vector<std::wstring> cleanupDirectories_;
  std::int32_t logLevel_ = 2;
};

// Appends each directory, in order, to the process-wide settings.
void RegisterCleanupDirectories(const std::vector<std::wstring>& directories);
