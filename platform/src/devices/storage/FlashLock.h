// The write protection of the "\NANDFlash" volume. "\NANDFlash\Vol:" lifts and restores it; the
// state is a marker in run/, so every panel process sees it and a boot (which empties run/) always
// finds the flash protected.
#pragma once

#include <string_view>

#include "internal.h"

namespace ce::detail {

bool NandFlashUnlocked(const Panel& panel);

// The error a write to cePath meets on the flash: 19 while the flash is protected and the path lies
// in "\NANDFlash", else 0.
DWORD NandFlashWriteError(const Panel& panel, std::wstring_view cePath);

}  // namespace ce::detail
