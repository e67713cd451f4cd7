// The shell's special folders.
#pragma once

#include "ce/types.h"

namespace ce {

// Folder identifiers.
constexpr int CSIDL_COMMON_PROGRAMS = 23;
constexpr int CSIDL_COMMON_APPDATA = 35;

// The folder's path into path (at least MAX_PATH characters). The panel knows the common programs
// folder "\Windows\Programs" and the common application-data folder "\Application Data"; with
// create, a missing folder is made. FALSE and error 87 for any other identifier.
BOOL SHGetSpecialFolderPathW(HWND owner, LPWSTR path, int folder, BOOL create);

}  // namespace ce
