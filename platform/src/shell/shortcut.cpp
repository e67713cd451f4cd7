// Shell shortcuts over panel files.
#include <string>

#include "ce/file.h"
#include "ce/shell.h"
#include "internal.h"

namespace ce {
namespace {

// A shortcut is a few hundred bytes at most; anything much larger is not one.
constexpr DWORD kMaxShortcutBytes = 4096;

// Sets the thread's last error and returns FALSE, so each failure path is a single return.
BOOL ShortcutFail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL SHCreateShortcut(LPWSTR shortcut, LPWSTR target) {
  if (!shortcut || !target) return ShortcutFail(ERROR_INVALID_PARAMETER);
  const std::wstring command(target);
  // The file holds the count of UTF-16 units in the target in decimal, a '#', then the target in
  // UTF-8. For example, L"app.exe" is written as "7#app.exe". SHGetShortcutTarget checks only that
  // the count has one to four digits, not that it matches.
  const std::string bytes = std::to_string(command.size()) + "#" + detail::ToUtf8(command);
  HANDLE file = CreateFileW(shortcut, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
                  written == bytes.size();
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  // A failed close counts as a failed write. The partly written file is deleted so that no damaged
  // shortcut is left. When only the close failed, the error reported is ERROR_WRITE_FAULT.
  if (CloseHandle(file) == FALSE || !ok) {
    DeleteFileW(shortcut);
    return ShortcutFail(ok ? ERROR_WRITE_FAULT : error);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL SHGetShortcutTarget(LPCWSTR shortcut, LPWSTR target, int maxChars) {
  if (!shortcut || !target || maxChars <= 0) return ShortcutFail(ERROR_INVALID_PARAMETER);
  HANDLE file = CreateFileW(shortcut, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return ShortcutFail(ERROR_FILE_NOT_FOUND);
  // The buffer is one byte larger than the limit, so a single read tells whether the file goes
  // past it. A read of kMaxShortcutBytes + 1 bytes means the file is too big.
  std::string bytes(kMaxShortcutBytes + 1, '\0');
  DWORD read = 0;
  const bool ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) != FALSE;
  CloseHandle(file);
  if (!ok) return ShortcutFail(ERROR_FILE_NOT_FOUND);
  if (read > kMaxShortcutBytes) return ShortcutFail(ERROR_INVALID_DATA);
  bytes.resize(read);

  std::size_t digits = 0;
  while (digits < bytes.size() && bytes[digits] >= '0' && bytes[digits] <= '9') ++digits;
  // The header must be one to four digits directly followed by '#'. For example, "#x", "12345#x"
  // and "12" all fail.
  if (digits == 0 || digits > 4 || digits >= bytes.size() || bytes[digits] != '#') return ShortcutFail(ERROR_INVALID_DATA);
  std::wstring command = detail::FromUtf8(std::string_view(bytes).substr(digits + 1));
  // The shell reads the command to the end of its line.
  const std::size_t end = command.find_first_of(L"\r\n");
  if (end != std::wstring::npos) command.resize(end);
  if (command.empty()) return ShortcutFail(ERROR_INVALID_DATA);
  // The terminator needs room too: a 7-character command needs maxChars of at least 8.
  if (command.size() + 1 > static_cast<std::size_t>(maxChars)) return ShortcutFail(ERROR_INSUFFICIENT_BUFFER);
  command.copy(target, command.size());
  target[command.size()] = L'\0';
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace ce
