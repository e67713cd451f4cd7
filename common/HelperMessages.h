// How other programs reach the resident helper: the class of its hidden window and the registered
// window messages it answers (one identifier per name in the whole panel).
#pragma once

#include "ce/types.h"

const wchar_t* GetHelperWindowClass();       // "ORVAVestrumHelper"
const wchar_t* GetHelperMessageName();       // "ORVAVestrumMsg"
const wchar_t* GetScreenSaverMessageName();  // "ORVAVestrumScreenSaverMsg"
const wchar_t* GetBuzzerMessageName();       // "ORVAVestrumBuzzerMsg"

// WPARAM of the helper's message that ends the helper.
constexpr ce::WPARAM kHelperQuitCode = 1;

// Posts the quit message to the helper's window, or to every top-level window when no window of
// the helper's class is found. False when the message could not be posted.
bool PostHelperQuitMessage();
