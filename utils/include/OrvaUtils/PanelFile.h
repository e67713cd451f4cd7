// Whole panel files through the platform's file API: read at once, read in chunks, written at once
// (and flushed, for a file that must survive a power cut once written).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace OrvaUtils {

// The file's bytes; nothing when it cannot be opened or read. Writers elsewhere may hold it open.
std::optional<std::string> ReadPanelFile(const std::wstring& path);

// Reads the file from its start to its end in chunks of at most chunkSize bytes, handing each to
// consume; the file is opened for reading while others may only read it too (a file being written
// is refused).
enum class ReadResult { Done, CannotOpen, CannotRead };
ReadResult ReadPanelFileChunks(const std::wstring& path, std::size_t chunkSize,
                               const std::function<void(const std::uint8_t* bytes, std::size_t size)>& consume);

// Creates or truncates the file and writes the bytes; false on any failure.
bool WritePanelFile(const std::wstring& path, std::string_view bytes);
// The same, and the bytes have reached the medium (FlushFileBuffers) before it answers.
bool WritePanelFileFlushed(const std::wstring& path, std::string_view bytes);

}  // namespace OrvaUtils
