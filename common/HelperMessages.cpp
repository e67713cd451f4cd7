/*
 * Names the helper's window class and registered messages, and posts the quit request. The message
 * number comes from RegisterWindowMessageW on the shared name, so every program gets the same one;
 * a zero result or a failed post gives false.
 */
#include "HelperMessages.h"

#include "ce/window.h"

const wchar_t* GetHelperWindowClass() { return L"ORVAVestrumHelper"; }
const wchar_t* GetHelperMessageName() { return L"ORVAVestrumMsg"; }
const wchar_t* GetScreenSaverMessageName() { return L"ORVAVestrumScreenSaverMsg"; }
const wchar_t* GetBuzzerMessageName() { return L"ORVAVestrumBuzzerMsg"; }

bool PostHelperQuitMessage() {
  ce::HWND window = ce::FindWindowW(GetHelperWindowClass(), nullptr);
  if (window == nullptr) window = ce::HWND_BROADCAST;
  const ce::UINT message = ce::RegisterWindowMessageW(GetHelperMessageName());
  return message != 0 && ce::PostMessageW(window, message, kHelperQuitCode, 0) != ce::FALSE;
}
