// The checks an install folder passes before a restore empties it or writes into it. The folder
// comes from the repository file (or the caller), so a damaged or crafted file could name the
// panel's root, a whole volume or a system folder.
#pragma once

#include <string>

#include "Support.h"
#include "applications/RestoreArea.h"
#include "repository/ComponentFiles.h"

namespace repository::applications {

// Why the folder may not be written into; empty when it may. It must be an absolute panel path
// without "." or ".." parts, lie below a top-level folder (a volume, "\Program Files" …) and not be
// or lie inside "\Windows" or "\RegPart", and not name a file.
std::wstring InstallPathProblem(const std::wstring& folder);

// The same, and for a folder that exists and is to be emptied: it must hold the program that is
// installed there (runtimeExe), or be that program's default install folder.
std::wstring EmptyingProblem(const std::wstring& folder, const std::wstring& runtimeExe,
                             const std::wstring& defaultFolder);

// A runtime's folder outside the volumes a clone's file system brings back whole ("\MMCMemory",
// "\NANDFlash"), such as "\Program Files\CastrelHMI": the runtime's own component carries it in a
// clone, or the clone would come back without the runtime its boot entries start.
bool CarriedByItsComponent(const std::wstring& folder);
// Clone backup: the folder is stored with the clone's files (under "FILESYSTEM") when it is carried.
void CarryInClone(ComponentFiles& files, const std::wstring& folder);
// Clone restore: the area of a carried folder, which the component claims. The stored folder must
// hold the runtime unless the panel has it there already, so that no boot entry of the clone names
// a program that is not there.
void DeclareCarriedFolder(RestoreArea& area, const std::wstring& folder, const std::wstring& runtimeExe);
// Clone restore: the carried folder is written back with the clone's files.
void RestoreCarriedFolder(ComponentFiles& files, const std::wstring& folder);

// A folder a restore may not write into ends it before anything is changed: the reason is logged and
// E "Unsafe installation path '<folder>'" thrown when problem is not empty.
template <typename E>
void RefuseUnsafeFolder(const std::wstring& folder, const std::wstring& problem) {
  if (problem.empty()) return;
  Log(kLogError, L"Installation path '" + folder + L"' refused: " + problem);
  throw E(L"Unsafe installation path '" + folder + L"'");
}

}  // namespace repository::applications
