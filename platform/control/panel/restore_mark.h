// The mark a restore leaves on the panel for its outside tools (ce::ext::MarkRestore), read from
// outside (control face: `panel run`, `panel screen DIR follow`, tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ce/ext.h"
#include "ce/types.h"

namespace ce {

struct RestoreMark {
  DWORD state = 0;           // ext::RESTORE_MARK_...
  std::wstring text;         // one line for the technician
  std::wstring program;      // what to start next, for RESTORE_MARK_WAITS_PROGRAM
  std::uint64_t serial = 0;  // grows with every mark: a mark set since a look has another
};
// The latest mark of the panel in use; none when no restore marked it.
std::optional<RestoreMark> ReadRestoreMark();

}  // namespace ce
