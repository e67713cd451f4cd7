// Plays a panel program that only notes how it was started: appends its panel image path and its
// command line as one line to "\MMCMemory\started.txt".
#include <string>

#include "ce/ce.h"

int main() {
  wchar_t image[ce::MAX_PATH + 1] = {0};
  ce::GetModuleFileNameW(nullptr, image, ce::MAX_PATH);
  const wchar_t* line = ce::GetCommandLineW();
  const std::wstring text = std::wstring(image) + L"|" + (line ? line : L"") + L"\n";
  const std::string bytes(text.begin(), text.end());
  ce::HANDLE file = ce::CreateFileW(L"\\MMCMemory\\started.txt", ce::GENERIC_WRITE, 0, nullptr, ce::OPEN_ALWAYS,
                                    ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == ce::INVALID_HANDLE_VALUE) return 2;
  ce::SetFilePointer(file, 0, nullptr, ce::FILE_END);
  ce::DWORD written = 0;
  ce::WriteFile(file, bytes.data(), static_cast<ce::DWORD>(bytes.size()), &written, nullptr);
  ce::CloseHandle(file);
  return 0;
}
