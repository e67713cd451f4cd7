// A panel program for the concurrency tests. It writes the command line it was started with to
// "\MMCMemory\child_args.txt" (UTF-8), waits while "\MMCMemory\child_hold" exists, and exits with 7.
#include <string>

#include "OrvaUtils/StringUtils.h"
#include "ce/file.h"
#include "ce/process.h"
#include "ce/time.h"

int main() {
  std::string text = OrvaUtils::WideToUtf8(ce::GetCommandLineW());
  ce::HANDLE h = ce::CreateFileW(L"\\MMCMemory\\child_args.txt", ce::GENERIC_WRITE, 0, nullptr, ce::CREATE_ALWAYS,
                                 ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == ce::INVALID_HANDLE_VALUE) return 2;
  ce::DWORD written = 0;
  ce::WriteFile(h, text.data(), static_cast<ce::DWORD>(text.size()), &written, nullptr);
  ce::CloseHandle(h);
  for (int i = 0; i < 3000 && ce::GetFileAttributesW(L"\\MMCMemory\\child_hold") != ce::INVALID_FILE_ATTRIBUTES; ++i)
    ce::Sleep(10);
  return 7;
}
