// The programs of the panel's components that run, by file name: what a restore may stop, and what
// it leaves stopped until the boot starts it again.
#pragma once

#include <string>
#include <vector>

// The file names of the components' programs (runtimes, their servers, the resident helper) that
// run now; empty when the processes cannot be listed.
std::vector<std::wstring> RunningComponentPrograms();
// Those of `before` that do not run now, in the order of their names.
std::vector<std::wstring> ProgramsNoLongerRunning(const std::vector<std::wstring>& before);
// "A.exe, B.exe".
std::wstring ProgramList(const std::vector<std::wstring>& programs);
