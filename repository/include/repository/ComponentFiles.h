// The files resource as the components see it. Files under "FILESYSTEM" keep their absolute panel
// path and are collected, then written once at the end (backup) or restored after every component
// has run (restore); a component's private files live in a folder named after it. An operation of
// the other side throws ResourceException "Operation not allowed".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace repository {

class ComponentFiles {
 public:
  // Backup: adds the file or tree at source at once, as "FILESYSTEM\<name>".
  virtual void AddFileSystemPath(const std::wstring& name, const std::wstring& source) = 0;
  // Backup: collects a panel path, written at the end of the repository.
  virtual void CollectFileSystemPath(const std::wstring& path) = 0;
  // Restore: collects a panel path, restored after every component.
  virtual void RestoreFileSystemPath(const std::wstring& path) = 0;
  // Restore: the same; a path missing from the archive is skipped.
  virtual void RestoreOptionalFileSystemPath(const std::wstring& path) = 0;
  // Restore: the entries of the path (component and "FILESYSTEM") are left out from now on.
  virtual void Exclude(const std::wstring& path) = 0;
  virtual void ReadComponentBuffer(std::vector<std::uint8_t>& out, const std::wstring& subPath) = 0;
  // A single entry goes to the destination as a file path, a folder into the destination directory.
  virtual void ExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) = 0;
  // ExtractComponentPath; false when the sub-path is not in the archive.
  virtual bool TryExtractComponentPath(const std::wstring& destination, const std::wstring& subPath) = 0;
  virtual void AddComponentBuffer(const std::wstring& subPath, const std::vector<std::uint8_t>& bytes) = 0;
  virtual void AddComponentPath(const std::wstring& subPath, const std::wstring& source) = 0;

  // Bytes handed over in pieces, for entries too large to hold whole.
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
  // Backup: an entry whose bytes produce hands to the sink piece by piece; no entry is made when
  // produce throws before its first piece, and its exception passes. size: the bytes expected.
  virtual void AddComponentStream(const std::wstring& subPath, std::uint64_t size,
                                  const std::function<void(const Sink&)>& produce) = 0;
  // Restore: the entry's bytes to the sink piece by piece; its size and checksum are checked after
  // the last piece (an exception then says the bytes handed over were wrong).
  virtual void ReadComponentStream(const std::wstring& subPath, const Sink& sink) = 0;
  // Restore: opens the internal flash for writing for the rest of the restore.
  virtual void UnlockFlash() = 0;
  virtual void GetSubPaths(std::vector<std::wstring>& out, const std::wstring& subPath) = 0;
  // Uncompressed bytes of the component's entries at or inside the sub-path (ignored ones left out).
  virtual std::uint64_t GetComponentSize(const std::wstring& subPath) = 0;
  virtual ~ComponentFiles() = default;
};

}  // namespace repository
