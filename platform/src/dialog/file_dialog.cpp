// The open and save file dialogs over the panel's file system. The dialog itself is a modal session
// that the front end shows (the terminal draws a browser of the panel's folders; the headless and
// script front ends choose what the test or script names); the checks of a choice are the same for
// all of them.
#include <algorithm>

#include "ce/file.h"
#include "ce/window.h"
#include "ce/sync.h"
#include "dialog/dialog_core.h"
#include "files/path.h"
#include "internal.h"

namespace ce {
namespace detail {
namespace {

thread_local DWORD tCommDlgError = 0;

std::vector<FileFilter> ParseFilters(LPCWSTR filter) {
  std::vector<FileFilter> out;
  if (!filter) return out;
  const wchar_t* p = filter;
  // Pairs of 0-terminated strings, ended by an empty string; a bound guards against a filter that
  // lacks its final 0.
  for (int pairs = 0; *p && pairs < 64; ++pairs) {
    std::wstring description = p;
    p += description.size() + 1;
    if (!*p) break;
    std::wstring patterns = p;
    p += patterns.size() + 1;
    FileFilter f{description, {}};
    std::size_t start = 0;
    for (;;) {
      auto end = patterns.find(L';', start);
      auto one = patterns.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
      while (!one.empty() && one.front() == L' ') one.erase(0, 1);
      if (!one.empty()) f.patterns.push_back(one);
      if (end == std::wstring::npos) break;
      start = end + 1;
    }
    out.push_back(f);
  }
  return out;
}

std::wstring Trim(const std::wstring& s) {
  auto b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return L"";
  auto e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty() || folder == L"\\") return L"\\" + name;
  return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool IsFolder(const std::wstring& path) {
  if (path == L"\\") return true;
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY);
}

BOOL RunFileDialog(OPENFILENAMEW* ofn, bool save) {
  tCommDlgError = 0;
  if (!ofn || ofn->lStructSize != sizeof(OPENFILENAMEW)) {
    tCommDlgError = CDERR_STRUCTSIZE;
    return FALSE;
  }
  if (!ofn->lpstrFile || ofn->nMaxFile == 0) {
    tCommDlgError = CDERR_INITIALIZATION;
    return FALSE;
  }
  EnsureDialogClasses();
  ModalSession session;
  session.kind = ModalKind::FileDialog;
  auto& request = session.file;
  request.save = save;
  request.title = ofn->lpstrTitle ? ofn->lpstrTitle : (save ? L"Save As" : L"Open");
  request.filters = ParseFilters(ofn->lpstrFilter);
  if (ofn->nFilterIndex > 0 && ofn->nFilterIndex <= request.filters.size()) request.filterIndex = ofn->nFilterIndex - 1;
  std::wstring initial(ofn->lpstrFile, std::find(ofn->lpstrFile, ofn->lpstrFile + ofn->nMaxFile, L'\0'));
  request.defExt = ofn->lpstrDefExt ? ofn->lpstrDefExt : L"";
  request.flags = ofn->Flags;
  request.folder = L"\\";
  if (ofn->lpstrInitialDir && *ofn->lpstrInitialDir && IsFolder(ofn->lpstrInitialDir))
    request.folder = ofn->lpstrInitialDir;
  // A proposed name with a folder starts the browsing there.
  auto slash = initial.rfind(L'\\');
  if (slash != std::wstring::npos && !initial.empty() && initial[0] == L'\\') {
    std::wstring folder = slash == 0 ? L"\\" : initial.substr(0, slash);
    if (IsFolder(folder)) request.folder = folder;
    initial.erase(0, slash + 1);
  }
  request.initialName = initial;

  // The owner's whole window is out of reach while the dialog runs (the owner may be a page).
  HWND owner = ofn->hwndOwner;
  for (int depth = 0; owner && (GetWindowLongW(owner, GWL_STYLE) & WS_CHILD) && depth < 64; ++depth)
    owner = GetParent(owner);
  bool ownerEnabled = owner && IsWindowEnabled(owner);
  if (ownerEnabled) EnableWindow(owner, FALSE);
  RunModalLoop(session);
  if (ownerEnabled && IsWindow(owner)) EnableWindow(owner, TRUE);
  if (session.chosen.empty()) return FALSE;

  const std::wstring& path = session.chosen;
  if (path.size() + 1 > ofn->nMaxFile) {
    tCommDlgError = FNERR_BUFFERTOOSMALL;
    auto needed = static_cast<DWORD>(path.size() + 1);
    ofn->lpstrFile[0] = static_cast<wchar_t>(needed & 0xFFFF);
    if (ofn->nMaxFile > 1) ofn->lpstrFile[1] = static_cast<wchar_t>(needed >> 16);
    return FALSE;
  }
  std::copy(path.begin(), path.end(), ofn->lpstrFile);
  ofn->lpstrFile[path.size()] = 0;
  auto nameAt = path.rfind(L'\\') + 1;
  ofn->nFileOffset = static_cast<WORD>(nameAt);
  auto dot = path.rfind(L'.');
  ofn->nFileExtension = static_cast<WORD>(dot != std::wstring::npos && dot >= nameAt ? dot + 1 : 0);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle > 0) {
    std::wstring title = path.substr(nameAt);
    auto n = std::min<std::size_t>(title.size(), ofn->nMaxFileTitle - 1);
    std::copy_n(title.begin(), n, ofn->lpstrFileTitle);
    ofn->lpstrFileTitle[n] = 0;
  }
  return TRUE;
}

}  // namespace

bool DialogMatchPattern(const std::wstring& pattern, const std::wstring& name) {
  // Iterative glob with backtracking over the last '*'.
  std::size_t p = 0, n = 0, star = std::wstring::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || FoldChar(pattern[p]) == FoldChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = n;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool TypedFolder(const std::wstring& typed, const std::wstring& folder, std::wstring& path) {
  std::wstring name = Trim(typed);
  while (name.size() > 1 && name.back() == L'\\') name.pop_back();
  if (name.empty()) return false;
  if (name == L"..") {
    auto slash = folder.rfind(L'\\');
    path = slash == 0 || slash == std::wstring::npos ? L"\\" : folder.substr(0, slash);
    return true;
  }
  std::wstring full = name[0] == L'\\' ? name : Join(folder, name);
  // Only plain paths: no "." or ".." on the way.
  for (std::size_t start = 1; start < full.size();) {
    auto end = full.find(L'\\', start);
    auto part = full.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (part.empty() || part == L"." || part == L"..") return false;
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  if (!IsFolder(full)) return false;
  path = full;
  return true;
}

bool ChooseFile(ModalSession& session, const std::wstring& given, std::wstring& why, const std::wstring& folder,
                bool* declined) {
  if (declined) *declined = false;
  const auto& request = session.file;
  std::wstring path = Trim(given);
  if (path.empty()) {
    why = L"no file name was given";
    return false;
  }
  if (path.find_first_of(L"*?\"<>|") != std::wstring::npos) {
    why = L"\"" + path + L"\" is not a valid file name";
    return false;
  }
  if (path[0] != L'\\') path = Join(folder, path);
  while (path.size() > 1 && path.back() == L'\\') path.pop_back();
  // A folder's name is not a file to write or read, with or without the default extension.
  if (IsFolder(path)) {
    why = L"\"" + path + L"\" is a folder";
    return false;
  }
  // A chosen path is plain: no "." or ".." on the way, and only names a panel file can have (no
  // ":" or "/", no control characters), so that what the program then writes does not fail on it.
  for (std::size_t start = 1; start < path.size();) {
    auto end = path.find(L'\\', start);
    auto part = path.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (DWORD error = CheckName(part, false)) {
      why = L"\"" + given + L"\" is not a valid file name" +
            (error == ERROR_FILENAME_EXCED_RANGE ? std::wstring(L" (too long)")
                                                 : part.empty() || part == L"." || part == L".."
                                                       ? std::wstring()
                                                       : std::wstring(L" (no \\ / : * ? \" < > | in a name)"));
      return false;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  auto slash = path.rfind(L'\\');
  std::wstring name = path.substr(slash + 1);
  std::wstring parent = slash == 0 ? L"\\" : path.substr(0, slash);
  if (name.empty() || name == L"." || name == L"..") {
    why = L"\"" + path + L"\" is not a file";
    return false;
  }
  if (name.find(L'.') == std::wstring::npos && !request.defExt.empty()) {
    name += L"." + request.defExt;
    path += L"." + request.defExt;
  }
  if (!IsFolder(parent)) {
    why = L"the folder \"" + parent + L"\" does not exist";
    return false;
  }
  DWORD attrs = GetFileAttributesW(path.c_str());
  bool exists = attrs != INVALID_FILE_ATTRIBUTES;
  if (exists && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    why = L"\"" + path + L"\" is a folder";
    return false;
  }
  if (!exists && (request.flags & OFN_FILEMUSTEXIST)) {
    why = L"the file \"" + path + L"\" does not exist";
    return false;
  }
  if (exists && request.save && (request.flags & OFN_OVERWRITEPROMPT)) {
    // No by default: a slip of Enter must not overwrite a repository.
    std::wstring question = path + L" already exists.\nDo you want to replace it?";
    if (MessageBoxW(nullptr, question.c_str(), request.title.c_str(), MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2) !=
        IDYES) {
      why = L"\"" + path + L"\" was not replaced";
      if (declined) *declined = true;
      return false;
    }
  }
  session.chosen = path;
  session.fileEnded = true;
  return true;
}

}  // namespace detail

using namespace detail;

BOOL GetOpenFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, false); }
BOOL GetSaveFileNameW(OPENFILENAMEW* ofn) { return RunFileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return tCommDlgError; }

}  // namespace ce
