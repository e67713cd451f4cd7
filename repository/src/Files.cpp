/*
 * Moves component data and panel files between the device and a zip archive for backup and
 * restore. FilesCommon gives the file operations defaults that throw ResourceException, and it
 * names archive entries: panel paths go under a FILESYSTEM entry and component data under the
 * component's own entry. The backup side writes through a ZipWriter. The restore side reads
 * through a ZipReader and checks each destination against the component's ComponentArea first.
 * Panel paths queued one by one are written or extracted together in EndRepository, which on
 * restore also locks the internal flash again if UnlockFlash opened it.
 */
#include "repository/Files.h"

#include "Support.h"
#include "OrvaUtils/FlashLock.h"
#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"
#include "repository/TempDirectory.h"
#include "zip/ZipException.h"
#include "zip/ZipReader.h"
#include "zip/ZipWriter.h"

namespace repository {

namespace {

[[noreturn]] void NotAllowed() { throw ResourceException(L"Operation not allowed"); }

}  // namespace

// ---- Both sides ------------------------------------------------------------------------------------

void FilesCommon::AddFileSystemPath(const std::wstring&, const std::wstring&) { NotAllowed(); }
void FilesCommon::CollectFileSystemPath(const std::wstring&) { NotAllowed(); }
void FilesCommon::RestoreFileSystemPath(const std::wstring&) { NotAllowed(); }
void FilesCommon::RestoreOptionalFileSystemPath(const std::wstring&) { NotAllowed(); }
void FilesCommon::Exclude(const std::wstring&) { NotAllowed(); }
void FilesCommon::ReadComponentBuffer(std::vector<std::uint8_t>&, const std::wstring&) { NotAllowed(); }
void FilesCommon::ExtractComponentPath(const std::wstring&, const std::wstring&) { NotAllowed(); }
bool FilesCommon::TryExtractComponentPath(const std::wstring&, const std::wstring&) { NotAllowed(); }
void FilesCommon::AddComponentBuffer(const std::wstring&, const std::vector<std::uint8_t>&) { NotAllowed(); }
void FilesCommon::AddComponentPath(const std::wstring&, const std::wstring&) { NotAllowed(); }
void FilesCommon::AddComponentStream(const std::wstring&, std::uint64_t, const std::function<void(const Sink&)>&) {
  NotAllowed();
}
void FilesCommon::ReadComponentStream(const std::wstring&, const Sink&) { NotAllowed(); }
void FilesCommon::UnlockFlash() { NotAllowed(); }
void FilesCommon::GetSubPaths(std::vector<std::wstring>&, const std::wstring&) { NotAllowed(); }
std::uint64_t FilesCommon::GetComponentSize(const std::wstring&) { NotAllowed(); }

// Joins the panel path under the FILESYSTEM entry with Fs().Combine, on both the backup and the
// restore side.
std::wstring FilesCommon::FileSystemEntry(const std::wstring& path) {
  std::wstring entry;
  detail::Fs().Combine(entry, L"FILESYSTEM", path);
  return entry;
}

// An empty subPath names the component's own entry.
std::wstring FilesCommon::ComponentEntry(const std::wstring& subPath) const {
  if (subPath.empty()) return component_;
  std::wstring entry;
  detail::Fs().Combine(entry, component_, subPath);
  return entry;
}

// ---- Backup ----------------------------------------------------------------------------------------

FilesBackup::FilesBackup(zip::ZipWriter& writer) : writer_(writer) {}

void FilesBackup::EndRepository() {
  // Each leaf of the queued paths is stored under its FILESYSTEM entry, read from the same path on
  // the device, and the writer is flushed after the last one.
  paths_.WalkLeaves([this](const std::wstring& path) {
    detail::Log(detail::kLogDebug, L"Backup;terminate Files;backup " + path);
    writer_.AddPath(FileSystemEntry(path), path);
    detail::Log(detail::kLogDebug, L"Backup;terminate Files;backup " + path + L" end");
  });
  writer_.Flush();
}

void FilesBackup::EndComponent() { writer_.Flush(); }

// Written at once, and the entry name and the source on the device may differ.
void FilesBackup::AddFileSystemPath(const std::wstring& name, const std::wstring& source) {
  writer_.AddPath(FileSystemEntry(name), source);
}

// Only recorded here; nothing is written until EndRepository.
void FilesBackup::CollectFileSystemPath(const std::wstring& path) { paths_.Add(path); }

void FilesBackup::AddComponentBuffer(const std::wstring& subPath, const std::vector<std::uint8_t>& bytes) {
  writer_.AddBuffer(ComponentEntry(subPath), bytes);
}

void FilesBackup::AddComponentPath(const std::wstring& subPath, const std::wstring& source) {
  writer_.AddPath(ComponentEntry(subPath), source);
}

void FilesBackup::AddComponentStream(const std::wstring& subPath, std::uint64_t size,
                                     const std::function<void(const Sink&)>& produce) {
  // The adapter lambdas capture by reference, so they are valid only while AddStream runs.
  writer_.AddStream(ComponentEntry(subPath), size, [&](const zip::ZipWriter::Sink& sink) {
    produce([&](const std::uint8_t* data, std::size_t pieceSize) { sink(data, pieceSize); });
  });
}

// ---- Restore ---------------------------------------------------------------------------------------

FilesRestore::FilesRestore(zip::ZipReader& reader) : reader_(reader) {}

FilesRestore::~FilesRestore() {
  // A restore that ended early must not leave the internal flash open for writing.
  if (!flashUnlocked_) return;
  // Exceptions from the utility library are swallowed, because a throw escaping a destructor would
  // end the program.
  try {
    reader_.RelockFlash();
    OrvaUtils::FlashLock::LockDevice();
  } catch (const OrvaUtils::Exception&) {
  }
}

void FilesRestore::EndRepository() {
  // A leaf missing from the archive, as a file or as a folder, is skipped only when it was
  // registered as optional.
  for (const std::wstring& path : paths_.Leaves()) {
    const std::wstring entry = FileSystemEntry(path);
    detail::Log(detail::kLogDebug, L"Restore;terminate Files;restore " + path);
    try {
      reader_.Extract(path, entry);
    } catch (const zip::FileNotFoundException&) {
      if (!optional_.count(path)) throw;
      detail::Log(detail::kLogDebug, L"Restore;terminate Files;optional file not found");
      continue;
    } catch (const zip::DirectoryNotFoundException&) {
      // Only a path that is not in the archive may be skipped; a write error is never optional.
      if (!optional_.count(path)) throw;
      detail::Log(detail::kLogDebug, L"Restore;terminate Files;optional file not found");
      continue;
    } catch (...) {
      // Any other failure is logged and rethrown, and the leaves after it are not extracted; the
      // destructor then relocks the flash.
      detail::Log(detail::kLogDebug, L"Restore;terminate Files;restore file error");
      throw;
    }
    detail::Log(detail::kLogDebug, L"Restore;terminate Files;restore " + path + L" end");
  }
  if (flashUnlocked_) {
    // The reader's own hold would keep the flash open for as long as the reader lives.
    reader_.RelockFlash();
    OrvaUtils::FlashLock::LockDevice();
    // Clearing the flag keeps the destructor from locking the flash a second time.
    flashUnlocked_ = false;
  }
}

void FilesRestore::RequireInArea(const std::wstring& path) const {
  // A component's own work folder, made for this restore (a runtime built beside its old folder).
  if (IsPlainPanelPath(path) && TempDirectory::IsInsideWorkFolder(path)) return;
  // Without an area, no path outside a work folder passes.
  if (area_ == nullptr || !area_->CoversPath(path))
    throw ResourceException(L"Path outside the area of " + component_ + L": " + path);
}

void FilesRestore::RestoreFileSystemPath(const std::wstring& path) {
  RequireInArea(path);
  // Checked now but extracted only in EndRepository.
  paths_.Add(path);
}

void FilesRestore::RestoreOptionalFileSystemPath(const std::wstring& path) {
  RequireInArea(path);
  paths_.Add(path);
  optional_.insert(path);
}

void FilesRestore::Exclude(const std::wstring& path) {
  // The reader skips both the component's entry for the path, when a component is named, and the
  // path's FILESYSTEM entry.
  if (!component_.empty()) reader_.Ignore(ComponentEntry(path));
  reader_.Ignore(FileSystemEntry(path));
}

void FilesRestore::ReadComponentBuffer(std::vector<std::uint8_t>& out, const std::wstring& subPath) {
  std::wstring entry;
  detail::Fs().Combine(entry, component_, subPath);
  reader_.ReadToBuffer(out, entry);
}

void FilesRestore::ReadComponentStream(const std::wstring& subPath, const Sink& sink) {
  reader_.ReadToSink(ComponentEntry(subPath), sink);
}

void FilesRestore::ExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) {
  // The destination is checked against the area before anything is extracted.
  RequireInArea(destination);
  const std::wstring entry = ComponentEntry(subPath);
  detail::Log(detail::kLogDebug, L"Extract \"" + entry + L"\" in \"" + destination + L"\"");
  reader_.Extract(destination, entry);
}

// Returns false only when the entry is missing; an area violation or any other error still throws.
bool FilesRestore::TryExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) {
  try {
    ExtractComponentPath(destination, subPath);
  } catch (const zip::FileNotFoundException&) {
    return false;
  } catch (const zip::DirectoryNotFoundException&) {
    return false;
  }
  return true;
}

void FilesRestore::UnlockFlash() {
  // Repeated calls unlock the device only once; the flag then drives the relock in EndRepository
  // and in the destructor.
  if (flashUnlocked_) return;
  OrvaUtils::FlashLock::UnlockDevice();
  flashUnlocked_ = true;
}

void FilesRestore::GetSubPaths(std::vector<std::wstring>& out, const std::wstring& subPath) {
  reader_.ListSubPaths(out, ComponentEntry(subPath));
}

std::uint64_t FilesRestore::GetComponentSize(const std::wstring& subPath) {
  return reader_.GetSize(ComponentEntry(subPath));
}

}  // namespace repository
