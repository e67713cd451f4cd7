// The outside programs that the application components stop and start. A program is named by its
// file name, compared whole and without regard to case as panel file names are, so that one name
// never stands for another program that merely contains it. This process and the manager's own
// programs are never ended by name.
#pragma once

#include <string>

#include "ce/types.h"

namespace repository::applications {

bool IsProgramRunning(const std::wstring& exeName);
// Ends the first process of that name, if any; does not wait. False when none could be ended.
bool TerminateProgram(const std::wstring& exeName);
// Polls until no process of that name runs: at most `rounds` waits of intervalMs each, on the panel
// clock, each ending early when the program ends. True when it has gone.
bool WaitUntilEnded(const std::wstring& exeName, int rounds, ce::DWORD intervalMs);
// Starts a panel program without a command line; false (and a log record) when it cannot start.
bool StartProgram(const std::wstring& path);
// Vestrum, the resident helper and their older names.
bool IsManagerProgram(const std::wstring& exeName);

}  // namespace repository::applications
