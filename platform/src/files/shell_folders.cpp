// The shell's special folders, as fixed paths of the panel.
#include <cwchar>

#include "ce/file.h"
#include "ce/shell.h"

namespace ce {

// Only the two common folders are known; any other folder id, or a null buffer, fails with
// ERROR_INVALID_PARAMETER.
BOOL SHGetSpecialFolderPathW(HWND, LPWSTR path, int folder, BOOL create) {
  const wchar_t* fixed = nullptr;
  if (folder == CSIDL_COMMON_PROGRAMS) fixed = L"\\Windows\\Programs";
  if (folder == CSIDL_COMMON_APPDATA) fixed = L"\\Application Data";
  if (fixed == nullptr || path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wcscpy(path, fixed);
  // With create set, a missing folder is made; if that fails, FALSE is returned with the path
  // already copied into the buffer.
  if (create && GetFileAttributesW(fixed) == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(fixed, nullptr))
    return FALSE;
  return TRUE;
}

}  // namespace ce
