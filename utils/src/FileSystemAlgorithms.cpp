// The composite operations of IFileSystem, built on its primitives only.
#include <atomic>
#include <set>
#include <vector>

#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/Logger.h"
#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/WindowsFileSystem.h"
#include "ce/file.h"
#include "ce/handle.h"

namespace OrvaUtils::IO {

// Marks files and folders moved aside because they could not be deleted. DeleteOrRename never
// renames such a name again, and CleanupDirectory removes them.
const wchar_t* const kRemovedPrefix = L"_rm_";

namespace {

// Replacement used by Instance in place of the default; it is read with load and swapped with
// exchange, and not owned.
std::atomic<IFileSystem*> g_replacement{nullptr};

bool StartsWith(const std::wstring& text, const wchar_t* prefix) {
  return std::wstring_view(text).starts_with(prefix);
}

void LogDebug(const std::wstring& text) {
  Logger& log = Logger::Instance();
  if (log.IsEnabled() && log.level >= 3) log.Write(text, 3);
}

// Enough free-name candidates for any real folder; stops a primitive that always answers "exists".
constexpr unsigned kMaxCandidates = 1'000'000;

}  // namespace

IFileSystem* IFileSystem::Instance() {
  if (IFileSystem* replacement = g_replacement.load()) return replacement;
  static const std::unique_ptr<IFileSystem> instance = Create();
  return instance.get();
}

IFileSystem* IFileSystem::Replace(IFileSystem* replacement) { return g_replacement.exchange(replacement); }

std::unique_ptr<IFileSystem> IFileSystem::Create() { return std::make_unique<WindowsFileSystem>(); }

// Tries prefix+name, then prefix+1_name, prefix+2_name and so on until neither a file nor a folder
// has that name, then moves the path there. For "\a\f.txt" with "_rm_" the tries are
// "\a\_rm_f.txt", then "\a\_rm_1_f.txt". It returns false, leaving newPath untouched, for an empty
// name, after kMaxCandidates tries, or when the move fails.
bool IFileSystem::RenameToFreeName(std::wstring& newPath, const std::wstring& path, const std::wstring& prefix) {
  std::wstring normalized, directory, name;
  Normalize(normalized, path);  // "\a\dir\" names the folder "dir", not an empty name inside it
  GetDirectoryName(directory, normalized);
  GetFileName(name, normalized, L"");
  if (name.empty()) return false;
  const std::wstring base = directory + Separator() + prefix;
  std::wstring candidate = base + name;
  for (unsigned n = 1; FileExists(candidate) || DirectoryExists(candidate); ++n) {
    if (n > kMaxCandidates) return false;
    candidate = base + std::to_wstring(n) + L"_" + name;
  }
  if (!MoveFile(normalized, candidate)) return false;
  newPath = candidate;
  return true;
}

// Returns true when the delete works or nothing exists at the path. When the path still exists,
// the entry is renamed aside unless its name already carries kRemovedPrefix; then it returns
// false. newName is set only by a successful rename.
bool IFileSystem::DeleteOrRename(std::wstring& newName, const std::wstring& path) {
  if (DeleteFile(path)) return true;
  if (!FileExists(path) && !DirectoryExists(path)) return true;  // nothing was there to delete
  std::wstring name;
  GetFileName(name, path, L"");
  if (StartsWith(name, kRemovedPrefix)) return false;  // already moved aside once; stays for clean-up
  return RenameToFreeName(newName, path, kRemovedPrefix);
}

bool IFileSystem::Delete(const std::wstring& path) {
  std::wstring ignored;
  return DeleteOrRename(ignored, path);
}

// Moves an existing target aside, runs put, and moves the old target back if put fails. After
// success the aside copy is deleted; if that delete fails, the prefixed name stays for
// CleanupDirectory. When there is no target, put runs directly.
bool IFileSystem::ReplaceKeepingOld(const std::wstring& target, const std::function<bool()>& put) {
  if (!FileExists(target)) return put();
  std::wstring name;
  GetFileName(name, target, L"");
  if (StartsWith(name, kRemovedPrefix)) {
    // Moved aside once already: it is never moved again, only deleted when it can be.
    std::wstring ignored;
    DeleteOrRename(ignored, target);
    return put();
  }
  std::wstring aside;
  if (!RenameToFreeName(aside, target, kRemovedPrefix)) return false;
  if (!put()) {
    MoveFile(aside, target);
    return false;
  }
  DeleteFile(aside);
  return true;
}

bool IFileSystem::MoveReplacing(const std::wstring& source, const std::wstring& target) {
  // Refuses before the old target is moved aside; when neither path exists, put runs and MoveFile
  // reports the failure.
  if (FileExists(target) && !FileExists(source)) return false;  // nothing to put in place
  return ReplaceKeepingOld(target, [&] { return MoveFile(source, target); });
}

// Empties the folder (pattern "*", nothing kept), then removes it. If removal fails it renames the
// folder aside unless its normalized name already carries the prefix. newName stays the given
// directory unless that rename succeeds; every other failure is silent.
void IFileSystem::RemoveOrRenameDirectory(std::wstring& newName, const std::wstring& directory) {
  if (directory.empty()) throw FileSystemException(L"Invalid directory name");
  newName = directory;
  DeleteTree(directory, L"*", L"");
  if (RemoveDirectory(directory)) return;
  std::wstring normalized, name;
  Normalize(normalized, directory);
  GetFileName(name, normalized, L"");
  if (StartsWith(name, kRemovedPrefix)) return;
  std::wstring moved;
  if (RenameToFreeName(moved, directory, kRemovedPrefix)) newName = moved;
}

void IFileSystem::Remove(const std::wstring& directory) {
  std::wstring ignored;
  RemoveOrRenameDirectory(ignored, directory);
}

// Lists all matching entries before deleting anything, so no find is open while entries are
// removed. Subfolders go through RemoveOrRenameDirectory, which calls DeleteTree again, so the
// recursion is as deep as the folder tree. Individual failures are ignored.
void IFileSystem::DeleteTree(const std::wstring& directory, const std::wstring& pattern,
                             const std::wstring& keepPattern) {
  if (directory.empty()) throw FileSystemException(L"Invalid directory name");
  LogDebug(L"Deleting directory " + directory);

  std::vector<DirectoryEntry> entries;
  {
    std::unique_ptr<DirectoryIterator> it;
    CreateDirectoryIterator(it, directory, pattern);
    while (it && it->HasNext()) entries.push_back(it->Next());
  }
  std::set<std::wstring> keep;
  // An empty keep pattern keeps nothing (it would otherwise ask the find for the folder itself).
  if (!keepPattern.empty()) {
    std::unique_ptr<DirectoryIterator> it;
    CreateDirectoryIterator(it, directory, keepPattern);
    while (it && it->HasNext()) keep.insert(it->Next().name);
  }

  for (const DirectoryEntry& entry : entries) {
    // The keep set compares names exactly as the find returned them, case-sensitively.
    if (keep.count(entry.name)) continue;
    std::wstring path;
    Combine(path, directory, entry.name);
    std::wstring ignored;
    if (entry.isFile)
      DeleteOrRename(ignored, path);
    else
      RemoveOrRenameDirectory(ignored, path);
  }
}

// Deletes while iterating and touches only entries whose name starts with kRemovedPrefix. A file
// that still cannot be deleted stays. A prefixed folder is emptied and removed but never renamed
// again.
void IFileSystem::CleanupDirectory(const std::wstring& directory) {
  if (directory.empty()) throw FileSystemException(L"Invalid directory name");
  LogDebug(L"Cleaning up directory " + directory);
  std::unique_ptr<DirectoryIterator> it;
  CreateDirectoryIterator(it, directory, L"*");
  while (it && it->HasNext()) {
    const DirectoryEntry entry = it->Next();
    if (!StartsWith(entry.name, kRemovedPrefix)) continue;
    std::wstring path;
    Combine(path, directory, entry.name);
    if (entry.isFile) {
      DeleteFile(path);
    } else {
      std::wstring ignored;
      RemoveOrRenameDirectory(ignored, path);
    }
  }
}

// The pattern filters subfolders as well as files at every level, so a subfolder whose name does
// not match is not copied. CreateDirectory's result is ignored, so an existing destination is
// reused.
void IFileSystem::CopyDirectory(const std::wstring& destination, const std::wstring& source, bool overwrite,
                                const std::wstring& pattern) {
  if (source.empty()) throw FileSystemException(L"Invalid source directory");
  if (destination.empty()) throw FileSystemException(L"Invalid destination directory");
  std::unique_ptr<DirectoryIterator> it;
  CreateDirectoryIterator(it, source, pattern);
  CreateDirectory(destination);
  while (it && it->HasNext()) {
    const DirectoryEntry entry = it->Next();
    std::wstring from, to;
    Combine(from, source, entry.name);
    Combine(to, destination, entry.name);
    if (entry.isFile)
      CopyReplacing(from, to, overwrite);
    else
      CopyDirectory(to, from, overwrite, pattern);
  }
}

// With parent "\a\b", "\a\b\d" and "\a\b" itself are inside, but "\a\bc\d" is not, because c[4] is
// 'c' rather than a separator. The prefix is compared without regard to case. An empty parent
// contains every path.
bool IFileSystem::IsInsideDirectory(const std::wstring& parent, const std::wstring& path) const {
  std::wstring p, c;
  Normalize(p, parent);
  Normalize(c, path);
  if (p.empty()) return true;
  if (c.size() < p.size()) return false;
  if (c.size() > p.size() && c[p.size()] != Separator()) return false;
  return EqualsNoCase(std::wstring_view(c).substr(0, p.size()), p);
}

// Tokens are separated by '|'. A token starting with '*' must end the path; any other token may
// appear anywhere in it, case-sensitively. For "*.log|temp", the path "x\temp\a.txt" matches
// through "temp". An empty list matches everything, and so does an empty token, since find of an
// empty view succeeds.
bool MatchesPatternList(const std::wstring& path, const std::wstring& patternList) {
  if (patternList.empty()) return true;
  std::size_t start = 0;
  while (true) {
    std::size_t end = patternList.find(L'|', start);
    std::wstring_view token =
        std::wstring_view(patternList).substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!token.empty() && token.front() == L'*') {
      if (std::wstring_view(path).ends_with(token.substr(1))) return true;
    } else if (path.find(token) != std::wstring::npos) {
      return true;
    }
    if (end == std::wstring::npos) return false;
    start = end + 1;
  }
}

// Opens the file for reading and takes the position of a seek to its end as the size. It returns 0
// when the file cannot be opened or the seek fails, which looks the same as an empty file.
std::uint32_t GetFileSize(const std::wstring& path) {
  ce::UniqueHandle file(ce::CreateFileW(path.c_str(), ce::GENERIC_READ, ce::FILE_SHARE_READ | ce::FILE_SHARE_WRITE,
                                        nullptr, ce::OPEN_EXISTING, ce::FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return 0;
  ce::DWORD size = ce::SetFilePointer(file.get(), 0, nullptr, ce::FILE_END);
  return size == ce::INVALID_SET_FILE_POINTER ? 0 : size;
}

}  // namespace OrvaUtils::IO
