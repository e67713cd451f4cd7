// Plays a program that a USB configuration file starts: appends "begin <command line>" to
// "\MMCMemory\steps.txt", waits for "\MMCMemory\release.txt" when its command line holds "hold",
// then appends "end <command line>".
#include <string>

#include "ce/ce.h"

namespace {

void Note(const std::wstring& text) {
  const std::string bytes(text.begin(), text.end());
  ce::HANDLE file = ce::CreateFileW(L"\\MMCMemory\\steps.txt", ce::GENERIC_WRITE, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                    nullptr, ce::OPEN_ALWAYS, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == ce::INVALID_HANDLE_VALUE) return;
  ce::SetFilePointer(file, 0, nullptr, ce::FILE_END);
  ce::DWORD written = 0;
  ce::WriteFile(file, bytes.data(), static_cast<ce::DWORD>(bytes.size()), &written, nullptr);
  ce::CloseHandle(file);
}

}  // namespace

int main() {
  const wchar_t* raw = ce::GetCommandLineW();
  const std::wstring line = raw ? raw : L"";
  Note(L"begin " + line + L"\n");
  if (line.find(L"hold") != std::wstring::npos) {
    // At most two minutes: a test that forgot it must not leave it behind.
    for (int i = 0; i < 6000 && ce::GetFileAttributesW(L"\\MMCMemory\\release.txt") == ce::INVALID_FILE_ATTRIBUTES; ++i)
      ce::Sleep(20);
  }
  Note(L"end " + line + L"\n");
  return 0;
}
