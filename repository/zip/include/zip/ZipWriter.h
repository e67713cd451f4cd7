// Creates a zip archive, or appends to an existing one, and adds deflated entries (level 9) from
// files, directory trees and byte buffers. Entry names are wide inside the program and UTF-8 in the
// archive; they use the backslash and never begin with a separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zip {

class ZipWriterImpl;

class ZipWriter {
 public:
  // Appends after the existing entries when the file exists, creates it otherwise. A file that
  // cannot be opened leaves the writer bad (IsGood false); nothing is thrown.
  explicit ZipWriter(const std::wstring& archivePath);
  // Close (result dropped).
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // At most this many threads deflate the files of AddPath and AddFiles, and no more than the
  // processors this process may run on (none on one processor); the entries are written in order
  // and hold the same bytes whatever the count. 0: the calling thread deflates them one by one.
  // heldBytes bounds the deflated data kept for files waiting their turn. Writes what is queued
  // first.
  static constexpr unsigned kDefaultDeflateThreads = 4;
  static constexpr std::size_t kDefaultHeldBytes = 16u << 20;
  void SetDeflateThreads(unsigned threads, std::size_t heldBytes = kDefaultHeldBytes);

  // Not bad; a closed writer still answers true.
  bool IsGood() const;

  // One file, or every file of a directory tree, under entryName. Where threads deflate, one file
  // stays queued behind the ones before it, and a failure to read it comes out of a later call
  // (Flush, AddPath, AddFiles, AddBuffer) or makes Close answer false; a tree is written, and its
  // failures thrown, before the call returns.
  void AddPath(const std::wstring& entryName, const std::wstring& sourcePath);
  // For each name: sourceDirectory\name as the entry entryFolder\name.
  void AddFiles(const std::wstring& entryFolder, const std::wstring& sourceDirectory,
                const std::vector<std::wstring>& names);
  void AddBuffer(const std::wstring& entryName, const std::vector<std::uint8_t>& bytes);
  void AddBuffer(const std::wstring& entryName, const void* data, std::size_t size);

  // Writes every queued file; the first failure is thrown and the files after it are dropped.
  void Flush();

  // An entry whose bytes come in pieces, never held whole: produce hands each piece to the sink it
  // is given, in order; they are deflated in blocks, on the writer's threads where it has some. The
  // files queued before it are written first. When produce throws, the entry is closed on what came
  // (empty when nothing did) and the exception passes. size: the bytes expected, for the archive's
  // records.
  using Sink = std::function<void(const void* data, std::size_t size)>;
  void AddStream(const std::wstring& entryName, std::uint64_t size, const std::function<void(const Sink&)>& produce);

  // False when the writer is bad or already closed, or when a queued file or the archive could
  // not be written.
  bool Close();

 private:
  std::unique_ptr<ZipWriterImpl> impl_;
};

}  // namespace zip
