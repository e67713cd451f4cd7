// Reads a zip archive from a panel file or from a memory buffer: an index of the entries (built on
// first need), entries marked as ignored, extraction to the panel's file system, reads into memory
// and an integrity check.
//
// Entry names become panel paths on extraction, so every name that would leave its destination
// (a ".." or empty segment, a leading separator, a ':' or a control character) is refused before
// anything is written, and folders match whole path segments only: the folder "B" never takes the
// entries of "BC". A file is extracted under a temporary name and replaces the target only once its
// checksum has been verified.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zip {

class ZipReaderImpl;

class ZipReader {
 public:
  // Largest entry ReadToBuffer and ReadFileToBuffer take by default (2^32 - 1 bytes).
  static constexpr std::uint64_t kMaxBufferSize = 0xFFFFFFFFull;

  // An archive that cannot be opened leaves the reader bad (IsGood false); nothing is thrown.
  explicit ZipReader(const std::wstring& archivePath);
  // The archive held in memory; the bytes must outlive the reader.
  explicit ZipReader(const std::vector<std::uint8_t>& bytes);
  // Close (result dropped); relocks the internal flash when an extraction unlocked it.
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool IsGood() const;
  // Gives back the internal flash an extraction unlocked, for an owner that locks the flash itself
  // when its extractions are done while the reader lives on; a later extraction unlocks it again.
  void RelockFlash();
  // Every entry can be read to its end and its checksum matches.
  bool CheckIntegrity();

  // name empty: every entry into the destination directory. name of an entry: that entry to the
  // destination as a file path. Otherwise name is a folder: its entries into the destination
  // directory (DirectoryNotFoundException when none is extracted).
  void Extract(const std::wstring& destination, const std::wstring& name);
  // For each name: the entry folder\name to destination\name.
  void ExtractFiles(const std::wstring& destination, const std::wstring& folder,
                    const std::vector<std::wstring>& names);

  // The content of an entry found in the index (ignored entries refused).
  void ReadToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name,
                    std::uint64_t maxSize = kMaxBufferSize);
  // The same, with the entry located by its exact name in the archive's directory.
  void ReadFileToBuffer(std::vector<std::uint8_t>& out, const std::wstring& name,
                        std::uint64_t maxSize = kMaxBufferSize);

  // The content of an entry found in the index (ignored entries refused), handed to the sink in
  // pieces as it is inflated, never held whole. The entry's size and checksum are checked after its
  // last piece: the sink has then seen every byte, and an exception says they were wrong.
  using Sink = std::function<void(const std::uint8_t* data, std::size_t size)>;
  void ReadToSink(const std::wstring& name, const Sink& sink);

  // Sum of the uncompressed sizes of all entries.
  std::uint64_t GetTotalSize();
  // Sum of the uncompressed sizes of the entries at or inside name that are not ignored; an empty
  // name takes every entry.
  std::uint64_t GetSize(const std::wstring& name);
  // Appends the path relative to folder of every entry inside it, in archive order.
  void ListSubPaths(std::vector<std::wstring>& out, const std::wstring& folder);

  struct EntryInfo {
    std::wstring subPath;  // relative to the name; empty for the entry of that very name
    std::uint64_t size = 0;
  };
  // Appends every entry at or inside name that is not ignored, in archive order; an empty name
  // takes every entry.
  void ListEntries(std::vector<EntryInfo>& out, const std::wstring& name);

  // Whether a path taken from an archive may be joined to a destination: no empty, "." or ".."
  // segment, no character a panel file name cannot hold, no segment longer than 255 characters.
  // Both separators count.
  static bool IsSafeRelativePath(const std::wstring& path);
  // Marks the entry of that name, or every entry inside the folder of that name, as ignored.
  void Ignore(const std::wstring& name);

  bool Close();

 private:
  std::unique_ptr<ZipReaderImpl> impl_;
};

}  // namespace zip
