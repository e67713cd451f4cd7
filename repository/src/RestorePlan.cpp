#include "RestorePlan.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "Support.h"
#include "ce/file.h"
#include "ce/handle.h"
#include "repository/Exceptions.h"
#include "repository/ProtectedPlaces.h"
#include "repository/StoredValues.h"
#include "repository/TempDirectory.h"
#include "zip/ZipReader.h"

namespace repository::detail {

namespace {

std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a + b < a ? ~std::uint64_t{0} : a + b; }

std::uint64_t SizeOf(const ce::WIN32_FIND_DATAW& data) {
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The size of an existing file; none for a folder or nothing. Asked of the file itself: a search
// would list its whole folder for every file of a restore.
std::optional<std::uint64_t> ExistingFileSize(const std::wstring& path) {
  const ce::DWORD attributes = ce::GetFileAttributesW(path.c_str());
  if (attributes == ce::INVALID_FILE_ATTRIBUTES || (attributes & ce::FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  ce::HANDLE file = ce::CreateFileW(path.c_str(), 0, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE, nullptr,
                                    ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != ce::INVALID_HANDLE_VALUE) {
    ce::DWORD high = 0;
    const ce::DWORD low = ce::GetFileSize(file, &high);
    ce::CloseHandle(file);
    return (static_cast<std::uint64_t>(high) << 32) | low;
  }
  // Held open without sharing: the search still tells its size.
  ce::WIN32_FIND_DATAW data{};
  if (!ce::UniqueFind(ce::FindFirstFileW(path.c_str(), &data))) return std::nullopt;
  if (data.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return SizeOf(data);
}

[[noreturn]] void Refuse(const std::wstring& message) { throw RepositoryMangerException(message); }

}  // namespace

const RestorePlan::KeptAside& RestorePlan::KeptAsideOf(const std::wstring& name) const {
  static const KeptAside kNothing;
  auto it = keptAside_.find(name);
  return it == keptAside_.end() ? kNothing : it->second;
}

void RestorePlan::AddComponent(const std::wstring& name, const ComponentArea& area,
                               const OrvaUtils::Registry::RegistryTree* tree) {
  KeptAside& kept = keptAside_[name];
  if (tree != nullptr) {
    // Every name as the registry will hold it, before any is judged by what it says.
    CheckStoredNames(name, *tree);
    if (std::optional<std::wstring> outside = area.FindOutside(*tree))
      Refuse(L"Registry content outside the area of " + name + L": " + *outside);
    kept.values = CheckStoredValues(name, area, *tree, panel_);
  }
  // Every entry the component stores must be a name that stays where it belongs, also those no
  // installation of this restore takes.
  std::vector<zip::ZipReader::EntryInfo> entries;
  reader_.ListEntries(entries, name);
  for (const auto& entry : entries)
    if (!entry.subPath.empty() && !zip::ZipReader::IsSafeRelativePath(entry.subPath))
      Refuse(L"Unsafe entry name in repository: " + name + L"\\" + entry.subPath);
  for (const ComponentArea::Installation& installation : area.Installations())
    AddInstallation(name, area, installation, kept);
}

void RestorePlan::AddInstallation(const std::wstring& component, const ComponentArea& area,
                                  const ComponentArea::Installation& installation, KeptAside& kept) {
  const std::wstring& destination = installation.destination;
  const bool clears = (installation.flags & ComponentArea::kClearsDestination) != 0;
  std::vector<zip::ZipReader::EntryInfo> entries;
  reader_.ListEntries(entries, installation.entry);
  if (entries.empty() && (installation.flags & ComponentArea::kRequired))
    Refuse(L"Missing in the repository: " + installation.entry);
  if (entries.empty() && !clears) return;  // nothing to write there
  if (!IsPlainPanelPath(destination) || destination.size() >= ce::MAX_PATH)
    Refuse(L"Cannot install " + component + L" into '" + destination + L"'");

  Volume& volume = volumes_[repository::VolumeOf(destination)];
  // A folder built beside the installed one frees nothing before it is whole; one that adds starts
  // as a copy of the installed folder.
  const bool beside = (installation.flags & ComponentArea::kBuiltBeside) != 0;
  if (clears && !beside) volume.cleared = Add(volume.cleared, ClearedBytes(destination, area));
  if (beside && !clears) volume.added = Add(volume.added, StagedFolder::CopiedBytes(destination));
  for (const auto& entry : entries) {
    std::wstring target = destination;
    if (!entry.subPath.empty()) {
      if (!zip::ZipReader::IsSafeRelativePath(entry.subPath))
        Refuse(L"Unsafe entry name in repository: " + installation.entry + L"\\" + entry.subPath);
      std::wstring relative = entry.subPath;
      std::replace(relative.begin(), relative.end(), L'/', L'\\');
      Fs().Combine(target, destination, relative);
    }
    if (area.IsKept(target)) continue;  // left out of the extraction
    if (target.size() >= ce::MAX_PATH || !area.CoversPath(target))
      Refuse(L"Unsafe entry name in repository: " + installation.entry + L"\\" + entry.subPath);
    // The area's folders passed the checks as a whole; what lands inside one may still be a place of
    // the system's (a folder of entries under a font's or a system file's name) or the manager's (an
    // entry of a project found at a volume's root).
    if (const std::wstring problem = EntryPlaceProblem(component, area, target, panel_); !problem.empty())
      Refuse(component + L" may not write to '" + target + L"': " + problem);
    // Added files never replace another component's programs: those stay as the panel has them.
    if (!clears) {
      if (const std::wstring owner = ProgramOwnerKeptAside(component, area, target, panel_); !owner.empty()) {
        kept.entries.push_back({entry.subPath.empty() ? installation.entry : installation.entry + L"\\" + entry.subPath,
                                target, owner});
        continue;
      }
    }
    volume.added = Add(volume.added, entry.size);
    if (clears || beside) continue;  // what was there is gone before the extraction, or stays beside
    if (std::optional<std::uint64_t> old = ExistingFileSize(target)) {
      volume.replaced = Add(volume.replaced, *old);
      volume.largestReplaced = std::max(volume.largestReplaced, *old);
    }
  }
}

std::uint64_t RestorePlan::ClearedBytes(const std::wstring& folder, const ComponentArea& area) const {
  std::uint64_t total = 0;
  std::vector<std::wstring> pending{folder};
  while (!pending.empty()) {
    const std::wstring current = std::move(pending.back());
    pending.pop_back();
    ce::WIN32_FIND_DATAW data{};
    ce::UniqueFind find(ce::FindFirstFileW((current + L"\\*").c_str(), &data));
    if (!find) continue;
    do {
      const std::wstring entry = data.cFileName;
      if (entry == L"." || entry == L"..") continue;
      const std::wstring path = current + L"\\" + entry;
      if (area.IsKept(path)) continue;
      if (data.dwFileAttributes & ce::FILE_ATTRIBUTE_DIRECTORY)
        pending.push_back(path);
      else
        total = Add(total, SizeOf(data));
    } while (ce::FindNextFileW(find.get(), &data));
  }
  return total;
}

std::uint64_t RestorePlan::Need(const Volume& volume) {
  const std::uint64_t gone = Add(volume.replaced, volume.cleared);
  const std::uint64_t growth = volume.added > gone ? volume.added - gone : 0;
  return Add(growth, volume.largestReplaced);
}

void RestorePlan::CheckVolumes() const {
  for (const auto& [name, volume] : volumes_) {
    const ce::DWORD attributes = ce::GetFileAttributesW(name.c_str());
    ce::ULARGE_INTEGER available{}, total{}, free{};
    if (attributes == ce::INVALID_FILE_ATTRIBUTES || !(attributes & ce::FILE_ATTRIBUTE_DIRECTORY) ||
        !ce::GetDiskFreeSpaceExW(name.c_str(), &available, &total, &free))
      Refuse(L"Volume not available: " + name);
    if (attributes & ce::FILE_ATTRIBUTE_READONLY) Refuse(L"Volume is read-only: " + name);
    if (available.QuadPart < Need(volume)) Refuse(L"Not enough free space on " + name);
  }
}

}  // namespace repository::detail
