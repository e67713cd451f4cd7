/*
 * Judges whether an install folder named by a repository or a caller may be written into or
 * emptied, and whether a runtime's folder must be carried by its own component in a clone.
 * InstallPathProblem normalizes the path, splits it into parts and returns the first reason it
 * finds, or an empty string when there is none. EmptyingProblem and CarriedByItsComponent build on
 * it, and the three clone helpers act only when CarriedByItsComponent holds.
 */
#include "InstallPath.h"

#include <vector>

#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "repository/Files.h"
#include "repository/PanelPlaces.h"

namespace repository::applications {

namespace {

// Splits a path that starts with a separator into the pieces between separators, skipping index 0:
// "\A\B" starts at 1 and finds a separator at 2, giving "A", then starts at 3, finds none and
// gives "B".
std::vector<std::wstring> Parts(const std::wstring& path) {
  std::vector<std::wstring> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::wstring InstallPathProblem(const std::wstring& folder) {
  std::wstring path;
  Fs().NormalizeSeparators(path, folder);
  if (path.empty() || path[0] != L'\\') return L"not an absolute panel path";
  // The source is a copy so that Normalize does not read the string it writes; the part checks
  // below see only the normalized form.
  Fs().Normalize(path, std::wstring(path));
  const std::vector<std::wstring> parts = Parts(path);
  for (const std::wstring& part : parts)
    if (part == L"." || part == L"..") return L"relative path parts";
  if (parts.empty()) return L"the panel's root";
  // Only the first part is compared, without regard to case, so a system folder and anything below
  // it are refused alike.
  for (const wchar_t* system : {kSystemFolder, kRegistryStore})
    if (OrvaUtils::EqualsNoCase(L"\\" + parts[0], system)) return L"a system folder";
  if (parts.size() < 2) return L"a whole volume or top-level folder";
  if (Fs().FileExists(path)) return L"it is a file";
  return L"";
}

std::wstring EmptyingProblem(const std::wstring& folder, const std::wstring& runtimeExe,
                             const std::wstring& defaultFolder) {
  std::wstring problem = InstallPathProblem(folder);
  // A folder that does not exist yet has nothing to empty, so it passes once the write checks do.
  if (!problem.empty() || !Fs().DirectoryExists(folder)) return problem;
  std::wstring path, standard;
  Fs().Normalize(path, folder);
  Fs().Normalize(standard, defaultFolder);
  // Both sides are normalized first, so the default folder matches however the two spellings
  // differ in form.
  if (OrvaUtils::EqualsNoCase(path, standard) || Fs().FileExists(Combine(folder, runtimeExe))) return L"";
  return L"it does not hold " + runtimeExe;
}

bool CarriedByItsComponent(const std::wstring& folder) {
  if (!InstallPathProblem(folder).empty()) return false;
  for (const wchar_t* volume : {L"\\MMCMemory", L"\\NANDFlash"})
    if (Fs().IsInsideDirectory(volume, folder)) return false;
  return true;
}

void CarryInClone(ComponentFiles& files, const std::wstring& folder) {
  if (CarriedByItsComponent(folder)) files.CollectFileSystemPath(folder);
}

void DeclareCarriedFolder(RestoreArea& area, const std::wstring& folder, const std::wstring& runtimeExe) {
  if (!CarriedByItsComponent(folder)) return;
  const bool installed = Fs().FileExists(Combine(folder, runtimeExe));
  area.AddInstallation(FilesCommon::FileSystemEntry(folder), folder, installed ? ComponentArea::kAdds : ComponentArea::kRequired);
}

void RestoreCarriedFolder(ComponentFiles& files, const std::wstring& folder) {
  if (CarriedByItsComponent(folder)) files.RestoreOptionalFileSystemPath(folder);
}

}  // namespace repository::applications
