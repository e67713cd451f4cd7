#include "FileDialog.h"

std::optional<std::wstring> AskForFile(ce::HWND owner, const FileDialogRequest& request) {
  wchar_t file[ce::MAX_PATH + 1] = {0};
  request.initialName.copy(file, ce::MAX_PATH);
  ce::OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = request.filter;
  ofn.lpstrFile = file;
  ofn.nMaxFile = ce::MAX_PATH;
  ofn.lpstrDefExt = request.defaultExtension;
  ofn.Flags = request.flags;
  const ce::BOOL chosen = request.save ? ce::GetSaveFileNameW(&ofn) : ce::GetOpenFileNameW(&ofn);
  if (!chosen) return std::nullopt;
  return std::wstring(file);
}

FileDialogRequest RegistryFileRequest() {
  return {false, L"Registry files (*.reg)\0*.reg\0", L"reg", ce::OFN_FILEMUSTEXIST | ce::OFN_HIDEREADONLY, L""};
}

FileDialogRequest RepositoryOpenRequest() {
  return {false, L"Backup files(*.vrp)\0*.vrp\0", L"vrp", ce::OFN_FILEMUSTEXIST | ce::OFN_HIDEREADONLY, L""};
}

FileDialogRequest RepositorySaveRequest(const std::wstring& proposedName) {
  return {true, L"Backup files (*.vrp)\0*.vrp\0", L"vrp", ce::OFN_OVERWRITEPROMPT | ce::OFN_HIDEREADONLY,
          proposedName};
}
