// Sends the helper the quit message as the manager does, once the helper's window is there (at most
// 60 s); exit code 0 when it was posted.
#include "HelperMessages.h"
#include "ce/ce.h"

int main() {
  for (int i = 0; i < 3000 && ce::FindWindowW(GetHelperWindowClass(), nullptr) == nullptr; ++i) ce::Sleep(20);
  if (ce::FindWindowW(GetHelperWindowClass(), nullptr) == nullptr) return 2;
  return PostHelperQuitMessage() ? 0 : 1;
}
