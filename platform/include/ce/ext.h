// Extensions: calls of this layer that no CE device has. A panel program that must live with the
// emulation (a library a test loads into panels one after another) includes this header, so every
// such use stands out.
#pragma once

#include "ce/types.h"

namespace ce::ext {

// Which panel this process works on now: a number that stays the same on a device and changes
// when a test or tool makes another panel the current one, so a library that keeps objects per
// panel (a named mutex, a shared section) knows to make them anew. 0 when there is no panel.
DWORD PanelInstance();

// Registry writes of this process from BeginRegistryWrites to the matching EndRegistryWrites are one
// transaction of the store, committed at the end (or at a RegFlushKey on the way, which then goes
// on with a new one): an import of many values commits once. Other processes see the writes when
// they are committed; as on a device, they last once RegFlushKey succeeded. Pairs nest.
// EndRegistryWrites: 0, or 1016 when the writes could not be committed (they are lost).
void BeginRegistryWrites();
LONG EndRegistryWrites();

// The value of `key` whose name comes next after `after` in the order of the names' characters
// (code points, case-sensitive), so that a key's values are read in name order one at a time
// without holding them; after == nullptr: the first. Answers as RegEnumValueW does (name, type,
// data; 234 when the name or the data needs more room; 259 after the last value).
LONG RegEnumValueAfterW(HKEY key, LPCWSTR after, LPWSTR valueName, DWORD* valueNameLength, DWORD* type, BYTE* data,
                        DWORD* dataSize);

// A new file for `fileName` that has no name in its folder until NameFileW gives it one: nobody
// else can open it, and it goes with its handle when that closes unnamed, so a writer stopped
// half-way leaves nothing behind. The handle is CreateFileW's for (fileName, access, 0, nullptr,
// CREATE_NEW, flagsAndAttributes): no sharing; the name itself is not looked at yet. The folder
// must exist. ERROR_NOT_SUPPORTED where the volume's host file system cannot hold such a file (and
// in the root): make the file under a name instead.
HANDLE CreateUnnamedFileW(LPCWSTR fileName, DWORD access, DWORD flagsAndAttributes);
// Gives the file of `file`, made by CreateUnnamedFileW, the name `name` (a name, not a path) in the
// folder it was made for; from then on it is an ordinary file. ERROR_ALREADY_EXISTS when that
// name, or another case of it, is taken: the file stays unnamed. ERROR_INVALID_PARAMETER for a
// handle that is not of an unnamed file.
BOOL NameFileW(HANDLE file, LPCWSTR name);

// How a restore stands as this program leaves it, for the panel's outside tools: `panel run` and
// `panel screen DIR follow` say it at the end of the road, and follow a restore only while its mark
// says that it goes on. The panel keeps the latest mark across its reboots until the next replaces
// it. text: one line for the technician ("the restore completed"); program: what the technician
// starts next (RESTORE_MARK_WAITS_PROGRAM), else nullptr. FALSE when it could not be kept.
enum : DWORD {
  RESTORE_MARK_GOES_ON = 1,        // by itself: after the reboot (the helper's Vestrum), or in a copy
  RESTORE_MARK_COMPLETED = 2,
  RESTORE_MARK_FAILED = 3,
  RESTORE_MARK_WAITS_REBOOT = 4,   // for the technician to reboot the panel
  RESTORE_MARK_WAITS_PROGRAM = 5,  // for the technician to start `program`
};
BOOL MarkRestore(DWORD state, LPCWSTR text, LPCWSTR program);

}  // namespace ce::ext
