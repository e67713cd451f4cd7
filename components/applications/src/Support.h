// Small helpers the application components share: the file system, paths, the platform kind of this
// program and log records.
#pragma once

#include <cstdint>
#include <string>

#include "OrvaUtils/IFileSystem.h"

namespace repository::applications {

constexpr std::int32_t kLogDisplay = 0;
constexpr std::int32_t kLogError = 1;
constexpr std::int32_t kLogInfo = 2;
constexpr std::int32_t kLogDebug = 3;

using OrvaUtils::IO::Fs;
// first, one backslash, second without its leading backslashes.
std::wstring Combine(const std::wstring& first, const std::wstring& second);
// The build kind this program runs as (1 WinCE-X86, 2 WinCE-ARM, 3 Win32, 4 Win64).
int PanelKind();
// The path is the volume (or folder) or lies inside it; whole parts, any letter case.
bool IsOnVolume(const std::wstring& path, const std::wstring& volume);
// A log record at the level when the logger writes that level.
void Log(std::int32_t level, const std::wstring& text);

// Where a program is installed: its default folder, else the folder of the boot-launch command
// `launchValue` of HKLM "init" (the program's autorun), each only when it holds the executable;
// empty when neither does.
std::wstring SearchInstallation(const std::wstring& defaultFolder, const std::wstring& launchValue,
                                const std::wstring& exeName);
// Copies the folder's whole tree into destination (created when missing), replacing files that are
// there; false as soon as a folder cannot be made or a file cannot be copied.
bool CopyTree(const std::wstring& destination, const std::wstring& source);

}  // namespace repository::applications
