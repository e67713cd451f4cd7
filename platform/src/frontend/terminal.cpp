// The terminal front end (ncurses).
#include "dialog/dialog_core.h"

namespace ce::detail {

std::shared_ptr<FrontEnd> MakeTerminalFrontEnd() { return nullptr; }

}  // namespace ce::detail
