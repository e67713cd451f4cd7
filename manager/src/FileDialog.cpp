#include "FileDialog.h"

namespace {

// The folder of the last file chosen in this run: the next dialog opens there (a clone saved to
// "\SDMemory" is restored from "\SDMemory" without browsing to it again).
std::wstring& LastFolder() {
  static std::wstring folder;
  return folder;
}

}  // namespace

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
  const std::wstring initialFolder = LastFolder();
  if (!initialFolder.empty()) ofn.lpstrInitialDir = initialFolder.c_str();
  const ce::BOOL chosen = request.save ? ce::GetSaveFileNameW(&ofn) : ce::GetOpenFileNameW(&ofn);
  if (!chosen) return std::nullopt;
  std::wstring path(file);
  const std::size_t slash = path.rfind(L'\\');
  if (slash != std::wstring::npos) LastFolder() = slash == 0 ? L"\\" : path.substr(0, slash);
  return path;
}

FileDialogRequest RegistryFileRequest() {
  return {false, L"Registry files (*.reg)\0*.reg\0", L"reg", ce::OFN_FILEMUSTEXIST | ce::OFN_HIDEREADONLY, L""};
}

FileDialogRequest RepositoryOpenRequest() {
  return {false, L"Backup files (*.vrp)\0*.vrp\0", L"vrp", ce::OFN_FILEMUSTEXIST | ce::OFN_HIDEREADONLY, L""};
}

FileDialogRequest RepositorySaveRequest(const std::wstring& proposedName) {
  return {true, L"Backup files (*.vrp)\0*.vrp\0", L"vrp", ce::OFN_OVERWRITEPROMPT | ce::OFN_HIDEREADONLY,
          proposedName};
}
