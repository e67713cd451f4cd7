// Shell shortcuts: a small file holding the command's length in characters, "#", then the command
// (the program, in double quotes when it holds blanks, and its arguments), as the shell reads and
// starts it. The panel keeps the text as UTF-8. And the shell's special folders.
#pragma once

#include "ce/types.h"

namespace ce {

// Writes the shortcut (an existing file is replaced) whose command is target as given. FALSE with
// the file error when it cannot be written.
BOOL SHCreateShortcut(LPWSTR shortcut, LPWSTR target);
// The command of the shortcut into target (maxChars characters with the terminating zero). FALSE
// with 2 when the file cannot be read, 13 when it is not a shortcut, 122 when the command does not
// fit.
BOOL SHGetShortcutTarget(LPCWSTR shortcut, LPWSTR target, int maxChars);

// Folder identifiers.
constexpr int CSIDL_COMMON_PROGRAMS = 23;
constexpr int CSIDL_COMMON_APPDATA = 35;

// The folder's path into path (at least MAX_PATH characters). The panel knows the common programs
// folder "\Windows\Programs" and the common application-data folder "\Application Data"; with
// create, a missing folder is made. FALSE and error 87 for any other identifier.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

}  // namespace ce
