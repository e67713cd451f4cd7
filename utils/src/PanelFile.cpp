/*
 * Reads and writes whole files through the platform's file API, and ce::UniqueHandle closes each
 * handle on every return. ReadPanelFile returns the full contents or nothing. ReadPanelFileChunks
 * hands successive chunks to a callback and reports how the read ended. Both write functions share
 * one helper that replaces the file and can flush it.
 */
#include "OrvaUtils/PanelFile.h"

#include <algorithm>
#include <vector>

#include "ce/file.h"
#include "ce/handle.h"

namespace OrvaUtils {
namespace {

bool Write(const std::wstring& path, std::string_view bytes, bool flush) {
  // CREATE_ALWAYS replaces any existing file, so a failed write can leave it truncated or partly
  // written.
  ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                        ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  bool ok = true;
  while (!bytes.empty() && ok) {
    // Writes go in parts of at most 1 MiB, so each count fits a DWORD; a short write stops the
    // loop.
    const auto part = static_cast<ce::DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    ce::DWORD written = 0;
    ok = ce::WriteFile(file.get(), bytes.data(), part, &written, nullptr) && written == part;
    bytes.remove_prefix(part);
  }
  ok = ok && (!flush || ce::FlushFileBuffers(file.get()));
  // A failing close also counts as failure, since buffered data may not have reached the file.
  return file.Close() && ok;
}

}  // namespace

std::optional<std::string> ReadPanelFile(const std::wstring& path) {
  // Other handles may read or write the file meanwhile, so the size below is only a hint.
  ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                        nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  ce::DWORD high = 0;
  const ce::DWORD low = ce::GetFileSize(file.get(), &high);
  // The size serves only to reserve space; files of 4 GiB or more, or a failed size query, are
  // read without it.
  if (low != ce::INVALID_FILE_SIZE && high == 0) bytes.reserve(low);
  char chunk[65536];
  for (;;) {
    ce::DWORD got = 0;
    // Any read error discards what was read so far.
    if (!ce::ReadFile(file.get(), chunk, sizeof(chunk), &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    bytes.append(chunk, got);
  }
  return bytes;
}

ReadResult ReadPanelFileChunks(const std::wstring& path, std::size_t chunkSize,
                               const std::function<void(const std::uint8_t* bytes, std::size_t size)>& consume) {
  ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ, nullptr,
                                        ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ReadResult::CannotOpen;
  // The clamp keeps the DWORD cast below exact: a chunk size of 0 becomes 1, and sizes above 32
  // bits are cut to the largest DWORD.
  std::vector<std::uint8_t> chunk(std::clamp<std::size_t>(chunkSize, 1, 0xFFFFFFFFu));
  for (;;) {
    ce::DWORD got = 0;
    if (!ce::ReadFile(file.get(), chunk.data(), static_cast<ce::DWORD>(chunk.size()), &got, nullptr))
      return ReadResult::CannotRead;
    // A zero-byte read marks the end of the file. An exception from consume leaves the loop and
    // still closes the file.
    if (got == 0) return ReadResult::Done;
    consume(chunk.data(), got);
  }
}

bool WritePanelFile(const std::wstring& path, std::string_view bytes) { return Write(path, bytes, false); }

bool WritePanelFileFlushed(const std::wstring& path, std::string_view bytes) { return Write(path, bytes, true); }

}  // namespace OrvaUtils
