/*
 * Passes restore states to ce::ext::MarkRestore with a text and, for a wait, a program; a refused
 * mark is only logged, and the end state is picked from the restore's flags.
 */
#include "RestoreMark.h"

#include "Log.h"
#include "ce/ext.h"

namespace {

void Mark(ce::DWORD state, const std::wstring& text, const std::wstring& program = {}) {
  // An empty program goes as a null pointer.
  if (!ce::ext::MarkRestore(state, text.c_str(), program.empty() ? nullptr : program.c_str()))
    LogText(kLogDebug, L"The restore's mark for the panel's tools was not kept: " + text);
}

}  // namespace

void MarkRestoreGoesOn(const std::wstring& text) { Mark(ce::ext::RESTORE_MARK_GOES_ON, text); }

void MarkRestoreWaitsForProgram(const std::wstring& text, const std::wstring& program) {
  Mark(ce::ext::RESTORE_MARK_WAITS_PROGRAM, text, program);
}

void MarkRestoreEnd(bool failed, const std::wstring& outcome, bool recordPending, bool rebootPending, bool rebooting) {
  // The pending record is checked before failed, so a failed restore with a record and a reboot
  // now is still marked as going on.
  if (recordPending && rebooting)
    Mark(ce::ext::RESTORE_MARK_GOES_ON, outcome + L"; the restore continues after the reboot");
  else if (recordPending)
    Mark(ce::ext::RESTORE_MARK_WAITS_REBOOT, outcome + L"; the rest follows after the panel's next reboot");
  else if (failed)
    Mark(ce::ext::RESTORE_MARK_FAILED, outcome);
  else if (rebootPending && !rebooting)
    Mark(ce::ext::RESTORE_MARK_WAITS_REBOOT, outcome + L"; its settings take effect after the panel's next reboot");
  else
    Mark(ce::ext::RESTORE_MARK_COMPLETED, outcome);
}

std::wstring FirstLine(const std::wstring& text) {
  // Cuts at the first carriage return or line feed; text with neither comes back whole.
  const std::size_t end = text.find_first_of(L"\r\n");
  return end == std::wstring::npos ? text : text.substr(0, end);
}
