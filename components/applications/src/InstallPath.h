// The checks an install folder passes before a restore empties it or writes into it. The folder
// comes from the repository file (or the caller), so a damaged or crafted file could name the
// panel's root, a whole volume or a system folder.
#pragma once

#include <string>

#include "Support.h"

namespace repository::applications {

// Why the folder may not be written into; empty when it may. It must be an absolute panel path
// without "." or ".." parts, lie below a top-level folder (a volume, "\Program Files" …) and not be
// or lie inside "\Windows" or "\RegPart", and not name a file.
std::wstring InstallPathProblem(const std::wstring& folder);

// The same, and for a folder that exists and is to be emptied: it must hold the program that is
// installed there (runtimeExe), or be that program's default install folder.
std::wstring EmptyingProblem(const std::wstring& folder, const std::wstring& runtimeExe,
                             const std::wstring& defaultFolder);

// A folder a restore may not write into ends it before anything is changed: the reason is logged and
// E "Unsafe installation path '<folder>'" thrown when problem is not empty.
template <typename E>
void RefuseUnsafeFolder(const std::wstring& folder, const std::wstring& problem) {
  if (problem.empty()) return;
  Log(kLogError, L"Installation path '" + folder + L"' refused: " + problem);
  throw E(L"Unsafe installation path '" + folder + L"'");
}

}  // namespace repository::applications
