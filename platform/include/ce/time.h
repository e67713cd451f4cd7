// Time on the panel: tick count since the panel booted, system (UTC) and local time in the panel's
// time zone, per-process pseudo-random numbers. Tests can install a virtual clock (panel/clock.h).
#pragma once

#include "ce/types.h"

namespace ce {

// Milliseconds since the panel booted; 32-bit, wraps after 49.7 days. The boot instant is kept in the
// panel's run/boot, so every panel process counts from the same instant; under a virtual clock the
// panel booted at the clock's monotonic zero.
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);
// Sets the panel's clock. Like a real-time clock it survives a panel boot: the offset to the host's
// clock is kept in the panel's dev/clock. Under a virtual clock the offset stays in this process.
// An invalid date fails with 87.
BOOL SetSystemTime(const SYSTEMTIME* time);
// Conversions fail with 87 on an impossible date (month 13, 30 February …) or a FILETIME past the
// year 30827. Local time is UTC minus the panel's time-zone bias (panel.xml), with no daylight saving.
BOOL SystemTimeToFileTime(const SYSTEMTIME* time, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* time);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);

// The C library's generator, per process: rand() answers 0..32767.
constexpr int RAND_MAX_CE = 32767;
int rand();
void srand(unsigned int seed);

}  // namespace ce
