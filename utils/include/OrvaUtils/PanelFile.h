// Whole-file reads and writes through the panel's file API, shared by the readers and writers of
// this library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace OrvaUtils::detail {

// The file's bytes; nothing when it cannot be opened or read.
std::optional<std::string> ReadPanelFile(const std::wstring& path);
// Creates or truncates the file and writes the bytes; false on any failure.
bool WritePanelFile(const std::wstring& path, std::string_view bytes);

}  // namespace OrvaUtils::detail
