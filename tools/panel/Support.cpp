// What every command of the panel tool shares: opening the panel, text between the host and the panel.
#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"
#include "ce/text.h"

namespace panel {

// On a panel that runs on its manual clock, the tool counts on it too (activity records, boot).
void UsePanel(const std::string& dir) {
  ce::Panel::SetCurrent(ce::Panel::Open(dir));
  ce::UsePanelManualClock();
}

// Host arguments are UTF-8; a name that is not is refused rather than guessed.
std::wstring Widen(const std::string& text) {
  std::wstring wide = ce::Utf8ToWide(text);
  if (ce::WideToUtf8(wide) != text) throw std::runtime_error("\"" + text + "\" is not UTF-8 text");
  return wide;
}

std::string Narrow(const std::wstring& text) { return ce::WideToUtf8(text); }

}  // namespace panel
