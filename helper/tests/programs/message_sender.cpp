// Sends the helper one registered message as an outside program would: `MessageSender.exe NAME WPARAM
// LPARAM`. The helper's answer becomes the exit code (100: no helper window, 101: bad arguments).
#include <cwchar>
#include <sstream>
#include <string>

#include "HelperMessages.h"
#include "ce/ce.h"

int main() {
  const wchar_t* raw = ce::GetCommandLineW();
  std::wistringstream in(raw ? raw : L"");
  std::wstring name;
  long long wParam = 0, lParam = 0;
  if (!(in >> name >> wParam >> lParam)) return 101;
  ce::HWND window = ce::FindWindowW(GetHelperWindowClass(), nullptr);
  if (window == nullptr) return 100;
  const ce::UINT message = ce::RegisterWindowMessageW(name.c_str());
  return static_cast<int>(ce::SendMessageW(window, message, static_cast<ce::WPARAM>(wParam), static_cast<ce::LPARAM>(lParam)));
}
