// The open and save dialogs of the manager: one helper fills the platform's structure, the three
// requests say what each dialog asks for.
#pragma once

#include <optional>
#include <string>

#include "ce/ce.h"

struct FileDialogRequest {
  bool save = false;
  const wchar_t* filter = nullptr;  // pairs of display text and pattern, each ended by a null
  const wchar_t* defaultExtension = nullptr;
  ce::DWORD flags = 0;
  std::wstring initialName;
};

// The chosen path (at most MAX_PATH characters), or none when the dialog was cancelled.
std::optional<std::wstring> AskForFile(ce::HWND owner, const FileDialogRequest& request);

// A .reg file for the custom registry keys: it must exist.
FileDialogRequest RegistryFileRequest();
// A repository to restore from: it must exist.
FileDialogRequest RepositoryOpenRequest();
// Where a backup goes, proposing a name; an existing file is replaced only when confirmed.
FileDialogRequest RepositorySaveRequest(const std::wstring& proposedName);
