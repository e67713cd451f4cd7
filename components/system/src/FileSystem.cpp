/*
 * Backs up and restores the panel's MMC and NAND volumes, and the SD card when asked, as a clone,
 * leaving paths listed to ignore untouched. FileSystem reads the component parameters, checks the
 * platform and the stored record, then builds a short-lived FileSystemImplARM. That object adds
 * each ignore path and then runs Backup or Restore. SubPathsIterator walks a tree file by file and
 * skips ignored paths, and both directions use it whenever any path is ignored. On restore, the
 * files under MMC and NAND are deleted on several threads. Files that could only be moved aside
 * leave their folders to the repository's cleanup list.
 */
#include "system/FileSystem.h"

#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/StringUtils.h"
#include "RegistrySupport.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentFiles.h"
#include "repository/Files.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentXml.h"
#include "repository/PanelPlaces.h"

#include <algorithm>
#include <exception>

#include "ce/handle.h"
#include "ce/process.h"
#include "ce/sync.h"

namespace repository {

namespace {

// Volume roots. MMC and NAND are always handled; the SD card is handled only when cloneSd_ is set.
const wchar_t* const kMmc = L"\\MMCMemory";
const wchar_t* const kNand = L"\\NANDFlash";
const wchar_t* const kSd = L"\\SDMemory";

using OrvaUtils::IO::Fs;

// Only panel kinds 1 and 2 pass. Any other kind makes backup for clone and every restore check
// throw.
void CheckPanelPlatform() {
  const int kind = system::PanelKind();
  if (kind != 1 && kind != 2) throw FileSystemException(L"Platform not supported");
}

// Tells a moved-aside entry from a live one by the prefix that such entries carry.
bool StartsWithRemoved(const std::wstring& name) {
  const std::wstring prefix = OrvaUtils::IO::kRemovedPrefix;
  return name.compare(0, prefix.size(), prefix) == 0 && !name.empty();
}

// Deletes (or moves aside) files on a few threads at once: a deletion mostly waits for the disk.
// moved[i]: where paths[i] was moved aside, empty when it was deleted.
struct Deletions {
  const std::vector<std::wstring>* paths;
  std::vector<std::wstring>* moved;
  // Starts at -1 because InterlockedIncrement returns the new value, so the first claim is index 0
  // and each index is claimed by exactly one thread.
  ce::LONG volatile next = -1;
  // Guards only failure; the paths and the moved slots need no lock because each index belongs to
  // one thread.
  ce::CRITICAL_SECTION section{};
  std::exception_ptr failure;  // the first, thrown again once every thread is done
};

// Runs both as a started thread and on the caller's thread. It claims indexes until they pass the
// end. A failing path does not stop the loop: the remaining paths are still tried, and only the
// first exception is kept.
ce::DWORD DeleteSome(void* parameter) {
  auto& work = *static_cast<Deletions*>(parameter);
  const auto count = static_cast<ce::LONG>(work.paths->size());
  while (true) {
    const ce::LONG index = ce::InterlockedIncrement(&work.next);
    if (index >= count) return 0;
    const auto at = static_cast<std::size_t>(index);
    try {
      Fs().DeleteOrRename((*work.moved)[at], (*work.paths)[at]);
    } catch (...) {
      ce::EnterCriticalSection(&work.section);
      if (!work.failure) work.failure = std::current_exception();
      ce::LeaveCriticalSection(&work.section);
    }
  }
}

constexpr unsigned kDeletingThreads = 4;

void DeleteAll(const std::vector<std::wstring>& paths, std::vector<std::wstring>& moved) {
  // One slot per path, so each thread writes only its own slot. A slot that stays empty means the
  // file was deleted outright.
  moved.assign(paths.size(), std::wstring());
  Deletions work;
  work.paths = &paths;
  work.moved = &moved;
  ce::InitializeCriticalSection(&work.section);
  ce::SYSTEM_INFO system{};
  ce::GetSystemInfo(&system);
  // At most four threads, and never more than the processor count. For example, two processors
  // give two threads, which means one thread is started besides the caller. A list longer than the
  // fixed limit runs on the caller's thread alone.
  const unsigned threads = paths.size() > 0x7FFFFFF0u ? 1 : std::min<unsigned>(kDeletingThreads, system.dwNumberOfProcessors);
  std::vector<ce::UniqueHandle> started;
  // Starts threads minus one extra threads, because the caller takes the last share. A single path
  // never starts one. If CreateThread fails, the loop stops and fewer threads share the work.
  for (unsigned i = 1; i < threads && paths.size() > 1; ++i) {
    ce::UniqueHandle thread(ce::CreateThread(nullptr, 0, &DeleteSome, &work, 0, nullptr));
    if (!thread) break;
    started.push_back(std::move(thread));
  }
  // The caller works too, then waits for every started thread. Work lives on this stack, so the
  // critical section may be deleted and the failure rethrown only after all threads have returned.
  DeleteSome(&work);
  for (ce::UniqueHandle& thread : started) ce::WaitForSingleObject(thread.get(), ce::INFINITE);
  ce::DeleteCriticalSection(&work.section);
  if (work.failure) std::rethrow_exception(work.failure);
}

}  // namespace

// ---- walk ------------------------------------------------------------------------------------

SubPathsIterator::SubPathsIterator(const std::wstring& root, const IgnoreSet& ignore) : ignore_(ignore) {
  // An ignored root opens no listing, so the walk yields nothing from it.
  if (ignore_.count(root)) return;
  folder_ = root;
  Fs().CreateDirectoryIterator(listing_, folder_, L"*");
  Advance();
}

// Returns a reference to a member copy. That copy stays valid only until the next call, which
// overwrites it while Advance moves current_ on.
std::wstring& SubPathsIterator::Next() {
  returned_ = current_;
  Advance();
  return returned_;
}

// Files of the current folder are returned as they are listed. Subfolders are stacked and listed
// once the folder is done, the last one found first, so the walk is depth first. An ignored path,
// whether file or folder, is skipped with everything below it. The walk ends with hasCurrent_
// false once the stack is empty.
void SubPathsIterator::Advance() {
  hasCurrent_ = false;
  while (listing_) {
    while (listing_->HasNext()) {
      const OrvaUtils::IO::DirectoryEntry& entry = listing_->Next();
      std::wstring path = folder_ + L"\\" + entry.name;
      if (ignore_.count(path)) continue;
      if (entry.isFile) {
        current_ = std::move(path);
        hasCurrent_ = true;
        return;
      }
      folders_.push_back(std::move(path));
    }
    listing_.reset();
    if (folders_.empty()) return;
    folder_ = folders_.back();
    folders_.pop_back();
    Fs().CreateDirectoryIterator(listing_, folder_, L"*");
  }
}

// ---- working object --------------------------------------------------------------------------

FileSystemImplARM::FileSystemImplARM(ComponentFiles& files, bool cloneSd, ComponentRepository& repository)
    : files_(files), cloneSd_(cloneSd), repository_(repository) {}

// Copies the list of ignore paths into a set for the walks' lookups.
IgnoreSet FileSystemImplARM::IgnoreSetOf() const { return IgnoreSet(ignore_.begin(), ignore_.end()); }

void FileSystemImplARM::Backup() {
  std::vector<std::wstring> roots = {kMmc, kNand};
  if (cloneSd_) roots.push_back(kSd);
  const IgnoreSet ignore = IgnoreSetOf();
  for (const std::wstring& root : roots) {
    // With nothing ignored, the whole root goes in as one path. Otherwise it goes file by file, so
    // nothing ignored is stored.
    if (ignore_.empty()) {
      files_.CollectFileSystemPath(root);
      continue;
    }
    for (SubPathsIterator walk(root, ignore); walk.HasNext();) files_.CollectFileSystemPath(walk.Next());
  }
}

// Deletes every file under root that is not ignored. For each file that could only be moved aside,
// its folder is noted in leftovers_ for the cleanup after restore. Folders left holding only such
// entries are then removed.
void FileSystemImplARM::Clean(const std::wstring& root, const IgnoreSet& ignore) {
  std::vector<std::wstring> paths;
  for (SubPathsIterator walk(root, ignore); walk.HasNext();) paths.push_back(walk.Next());
  std::vector<std::wstring> moved;
  DeleteAll(paths, moved);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (moved[i].empty()) continue;
    std::wstring folder;
    Fs().GetDirectoryName(folder, paths[i]);
    leftovers_.insert(folder);
  }
  RemoveEmptiedFolders(root, ignore);
}

// Depth first; a folder goes when nothing but moved-aside entries is left in it. Ignored folders are
// neither entered nor removed: what lies inside them is the technician's to keep.
void FileSystemImplARM::RemoveEmptiedFolders(const std::wstring& folder, const IgnoreSet& ignore) {
  // Subfolder names are gathered and this listing is closed before recursing, so no listing of
  // this folder stays open while its children are removed.
  std::vector<std::wstring> subFolders;
  {
    std::unique_ptr<OrvaUtils::IO::DirectoryIterator> listing;
    Fs().CreateDirectoryIterator(listing, folder, L"*");
    while (listing && listing->HasNext()) {
      const OrvaUtils::IO::DirectoryEntry& entry = listing->Next();
      if (!entry.isFile) subFolders.push_back(folder + L"\\" + entry.name);
    }
  }
  for (const std::wstring& sub : subFolders) {
    if (ignore.count(sub)) continue;
    RemoveEmptiedFolders(sub, ignore);
    // A subfolder that survives, being ignored or still holding files, has a name without the
    // prefix. It therefore keeps its parent as well.
    bool onlyLeftovers = true;
    std::unique_ptr<OrvaUtils::IO::DirectoryIterator> listing;
    Fs().CreateDirectoryIterator(listing, sub, L"*");
    while (listing && listing->HasNext())
      if (!StartsWithRemoved(listing->Next().name)) onlyLeftovers = false;
    // The listing of sub is closed before sub itself is removed.
    listing.reset();
    if (onlyLeftovers) Fs().Remove(sub);
  }
}

void FileSystemImplARM::Restore() {
  const IgnoreSet ignore = IgnoreSetOf();
  // The flash is unlocked before anything under the volumes is deleted.
  files_.UnlockFlash();
  // The SD card is never emptied here; it is only restored into. MMC and NAND lose their whole
  // tree only when nothing is ignored.
  for (const wchar_t* root : {kMmc, kNand}) {
    if (ignore_.empty())
      Fs().DeleteTree(root, L"*", L"");
    else
      Clean(root, ignore);
  }
  // Ignored paths are excluded from what is restored, so stored copies never overwrite the panel's
  // own files there.
  for (const std::wstring& path : ignore_) files_.Exclude(path);
  files_.RestoreOptionalFileSystemPath(kMmc);
  files_.RestoreOptionalFileSystemPath(kNand);
  if (cloneSd_) files_.RestoreOptionalFileSystemPath(kSd);
  repository_.AddCleanupDirectory(kMmc);
  repository_.AddCleanupDirectory(kNand);
  // Folders that still hold moved-aside entries are cleaned up later, together with both roots.
  for (const std::wstring& folder : leftovers_) repository_.AddCleanupDirectory(folder);
}

// ---- component -------------------------------------------------------------------------------

FileSystem::FileSystem(ComponentRepository& repository)
    : ComponentCommon(L"FileSystem", kVersion), repository_(&repository) {}

// Plain Backup and Restore always throw; only the clone variants do work.
void FileSystem::ThrowNotImplemented() { throw ComponentException(L"Operation not implemented"); }

void FileSystem::Backup(ComponentRegistry&, ComponentFiles&, ComponentXml&) { ThrowNotImplemented(); }

void FileSystem::Restore(ComponentRegistry&, ComponentFiles&, ComponentXml&) { ThrowNotImplemented(); }

void FileSystem::BackupForClone(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  // The parameters are read before the platform check. The SD card is dropped when its folder is
  // missing, so HaveSD records what was actually collected.
  ComponentHelpers::GetParameterBool(*this, L"CloneSD", cloneSd_);
  ComponentHelpers::GetParameterList(*this, L"IgnorePath", ignorePaths_);
  CheckPanelPlatform();
  if (cloneSd_ && !Fs().DirectoryExists(kSd)) cloneSd_ = false;
  xml.SetComponentVersion(kVersion);
  SetBoolParameter(xml, "HaveSD", cloneSd_);
  FileSystemImplARM impl(files, cloneSd_, *repository_);
  for (const std::wstring& path : ignorePaths_) impl.AddIgnorePath(path);
  impl.Backup();
}

// Returns the stored HaveSD, or false when it is absent. Throws on an older component version, on
// another panel kind or platform, and on a missing Parameters node.
bool FileSystem::CheckRestorable(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CheckPanelPlatform();
  ComponentHelpers::CheckSamePlatform(xml);
  if (ComponentHelpers::GetParameters(xml) == nullptr)
    throw FileSystemException(L"Parameters node not found in xml");
  bool haveSd = false;
  TryGetBoolParameter(xml, "HaveSD", haveSd);
  return haveSd;
}

void FileSystem::DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml& xml) {
  // Only a clone's area can be declared.
  if (!area.ForClone()) ThrowNotImplemented();
  const bool haveSd = CheckRestorable(xml);
  for (const std::wstring& path : IgnoredOnRestore()) area.Keep(path);
  area.WholeVolumes();
  area.Install(FilesCommon::FileSystemEntry(kMmc), kMmc, ComponentArea::kClearsDestination);
  area.Install(FilesCommon::FileSystemEntry(kNand), kNand, ComponentArea::kClearsDestination);
  // A clone that holds files of the card must find it, or the trees would be emptied for nothing; a
  // card that held no file is an empty tree.
  if (haveSd) area.Install(FilesCommon::FileSystemEntry(kSd), kSd);
}

// The paths given to ignore and the manager's folders (of both layouts and the older one), which a
// clone leaves as the panel has them whatever the caller asks.
std::vector<std::wstring> FileSystem::IgnoredOnRestore() {
  std::vector<std::wstring> ignore;
  ComponentHelpers::GetParameterList(*this, L"IgnorePath", ignore);
  // A manager folder is appended unless it is already listed under a case-insensitive comparison.
  // Appended folders take part in later comparisons too.
  for (const std::wstring& folder : ManagerFolders()) {
    const bool listed = std::any_of(ignore.begin(), ignore.end(),
                                    [&](const std::wstring& path) { return OrvaUtils::EqualsNoCase(path, folder); });
    if (!listed) ignore.push_back(folder);
  }
  return ignore;
}

void FileSystem::RestoreFromClone(ComponentRegistry&, ComponentFiles& files, ComponentXml& xml) {
  // The restore ignores both the caller's paths and the manager folders, so those are always left
  // as the panel has them.
  ignorePaths_ = IgnoredOnRestore();
  cloneSd_ = CheckRestorable(xml);
  FileSystemImplARM impl(files, cloneSd_, *repository_);
  for (const std::wstring& path : ignorePaths_) impl.AddIgnorePath(path);
  impl.Restore();
}

void FileSystem::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  // Compatibility is 0 on the same platform and 4 otherwise.
  compatibility_ = ComponentHelpers::IsSamePlatform(xml) ? 0 : 4;
  displayName_ = L"File system";
}

}  // namespace repository
