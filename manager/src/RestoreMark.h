// How Vestrum leaves a restore, marked on the panel for its outside tools (ce::ext::MarkRestore):
// they say on the technician's terminal how the restore ended and what to do next, and follow it
// only while it goes on by itself. A mark that cannot be kept changes nothing of the restore.
#pragma once

#include <string>

// It goes on without the technician: in the Vestrum the helper starts after the reboot, or in a copy.
void MarkRestoreGoesOn(const std::wstring& text);
// It waits until the technician starts program (after the reboot that comes).
void MarkRestoreWaitsForProgram(const std::wstring& text, const std::wstring& program);
// Its end as this program leaves it. outcome: what happened ("the restore completed", "the restore
// failed: ..."); recordPending: config.xml holds a restore in progress, which the boot's helper
// resumes; rebootPending: what was restored takes effect only after a reboot; rebooting: Vestrum
// reboots the panel now.
void MarkRestoreEnd(bool failed, const std::wstring& outcome, bool recordPending, bool rebootPending, bool rebooting);
// The first line of a box's text, for a mark.
std::wstring FirstLine(const std::wstring& text);
