/*
 * Makes randomly named work folders under a temp root, or under a card root for paths on the card,
 * and uses them to stage a folder and swap it in over the installed one. Each folder is recorded
 * in a process-wide list, and the thread's observer is asked, before the folder is created; the
 * folders an earlier run recorded come in through SetEarlierWorkFolders. StagedFolder builds the
 * new content in its work folder. SwapIn moves the old folder to <work>\previous\<leaf> and the
 * staged one into place, and the destructor removes the work folder unless the old copy lives only
 * there.
 */
#include "repository/TempDirectory.h"

#include <memory>
#include <mutex>

#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ce/file.h"
#include "ce/time.h"
#include "repository/Exceptions.h"

namespace repository {

namespace {

// Holds the observer of the innermost WorkFolderObserverScope on this thread, and is null outside
// any scope.
thread_local WorkFolderObserver* tObserver = nullptr;

struct WorkFolders {
  std::mutex mutex;
  std::vector<std::wstring> made;     // by this process, for its work
  std::vector<std::wstring> earlier;  // by an earlier run of the restore now resumed
};
WorkFolders& Folders() {
  static auto* folders = new WorkFolders;  // folders may be made from atexit code
  return *folders;
}

std::wstring LeafOf(const std::wstring& path) {
  std::wstring name;
  detail::Fs().GetFileName(name, path, L"");
  return name;
}

std::wstring Join(const std::wstring& first, const std::wstring& second) {
  std::wstring path;
  detail::Fs().Combine(path, first, second);
  return path;
}

// Entries whose names start with "_rm_" are renamed-aside leftovers. Because rfind starts at
// position 0, only a prefix matches.
bool IsRenamedAside(const std::wstring& name) { return name.rfind(L"_rm_", 0) == 0; }

// The entries of a folder that a copy of it takes (name, is a file): renamed-aside leftovers are not.
std::vector<std::pair<std::wstring, bool>> ContentOf(const std::wstring& source) {
  std::vector<std::pair<std::wstring, bool>> entries;
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  detail::Fs().CreateDirectoryIterator(it, source, L"*");
  // A null iterator, as for a missing folder, gives an empty list.
  while (it && it->HasNext()) {
    const OrvaUtils::IO::DirectoryEntry& entry = it->Next();
    if (!IsRenamedAside(entry.name)) entries.emplace_back(entry.name, entry.isFile);
  }
  return entries;
}

// The folder's tree into destination (made); false as soon as a folder or a file cannot be copied.
bool CopyContent(const std::wstring& destination, const std::wstring& source) {
  auto& fs = detail::Fs();
  if (!fs.DirectoryExists(destination) && !fs.CreateDirectory(destination)) return false;
  for (const auto& [name, isFile] : ContentOf(source)) {
    const std::wstring from = Join(source, name), to = Join(destination, name);
    // Subfolders recurse, so the first failure anywhere in the tree ends the whole copy with
    // false.
    if (isFile ? !fs.CopyFile(from, to, true) : !CopyContent(to, from)) return false;
  }
  return true;
}

// The bytes CopyContent copies of the folder's tree.
std::uint64_t ContentBytes(const std::wstring& source) {
  std::uint64_t total = 0;
  for (const auto& [name, isFile] : ContentOf(source)) {
    const std::wstring path = Join(source, name);
    // Uses the same ContentOf filter as CopyContent, so "_rm_" leftovers are not counted.
    total += isFile ? OrvaUtils::IO::GetFileSize(path) : ContentBytes(path);
  }
  return total;
}

}  // namespace

std::uint64_t StagedFolder::CopiedBytes(const std::wstring& installPath) {
  // A missing install folder counts as zero bytes, just as the staged folder then starts empty.
  return detail::Fs().DirectoryExists(installPath) ? ContentBytes(installPath) : 0;
}

WorkFolderObserverScope::WorkFolderObserverScope(WorkFolderObserver observer)
    : observer_(std::move(observer)), previous_(tObserver) {
  tObserver = &observer_;
}

WorkFolderObserverScope::~WorkFolderObserverScope() { tObserver = previous_; }

bool NoteWorkFolder(const std::wstring& folder) {
  {
    WorkFolders& f = Folders();
    std::lock_guard lock(f.mutex);
    // The folder is listed before the observer is asked, so IsInsideWorkFolder knows it even when
    // the observer refuses it.
    f.made.push_back(folder);
  }
  // With no scope or an empty function, the folder counts as accepted. Otherwise the observer's
  // answer decides, and false makes CreateUnder throw before the folder exists.
  return tObserver == nullptr || !*tObserver || (*tObserver)(folder);
}

void SetEarlierWorkFolders(std::vector<std::wstring> folders) {
  WorkFolders& f = Folders();
  std::lock_guard lock(f.mutex);
  f.earlier = std::move(folders);
}

std::vector<std::wstring> EarlierWorkFolders() {
  WorkFolders& f = Folders();
  std::lock_guard lock(f.mutex);
  return f.earlier;
}

TempDirectory& TempDirectory::Instance() {
  static TempDirectory instance;
  return instance;
}

TempDirectory::TempDirectory() : root_(DefaultRoot()) {
  // A root that already exists is accepted. Any other creation failure aborts construction.
  if (!ce::CreateDirectoryW(root_.c_str(), nullptr) && ce::GetLastError() != ce::ERROR_ALREADY_EXISTS)
    throw Exception(L"Error in creating tmp directory");
}

void TempDirectory::CreateUniqueSubdirectory(std::wstring& out) { CreateUnder(root_, out); }

void TempDirectory::CreateUniqueSubdirectoryBeside(const std::wstring& path, std::wstring& out) {
  const std::wstring card = L"\\MMCMemory";
  // Only paths strictly inside the card folder count as on the card. The card folder itself is
  // staged under the ordinary root.
  const bool onCard = detail::Fs().IsInsideDirectory(card, path) && !OrvaUtils::EqualsNoCase(path, card);
  if (!onCard) return CreateUnder(root_, out);
  const std::wstring root = CardRoot();
  if (!detail::Fs().DirectoryExists(root) && !detail::Fs().CreateDirectory(root))
    throw Exception(L"Cannot create the working folder " + root);
  CreateUnder(root, out);
}

void TempDirectory::CreateUnder(const std::wstring& root, std::wstring& out) {
  static std::once_flag seeded;
  // The generator is seeded once per process from the tick count.
  std::call_once(seeded, [] { ce::srand(ce::GetTickCount()); });
  auto& fs = detail::Fs();
  // The loop tries up to 50 random names. An existing folder moves on to the next try. A folder
  // still missing after CreateDirectory ends the tries at once with the throw below.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::wstring path = Join(root, std::to_wstring(ce::rand()));
    if (fs.DirectoryExists(path)) continue;
    // Named first: a cut right after the folder is made leaves it known to the next start.
    if (!NoteWorkFolder(path)) throw Exception(L"The work folder could not be recorded: " + path);
    fs.CreateDirectory(path);
    if (!fs.DirectoryExists(path)) break;
    out = path;
    return;
  }
  throw Exception(L"Cannot create tmp dir");
}

bool TempDirectory::IsInsideWorkFolder(const std::wstring& path) {
  WorkFolders& f = Folders();
  std::lock_guard lock(f.mutex);
  // Only folders made by this process are matched, not those of an earlier run.
  for (const std::wstring& folder : f.made)
    if (detail::Fs().IsInsideDirectory(folder, path)) return true;
  return false;
}

// ---- A folder installed beside the old one --------------------------------------------------------

StagedFolder::StagedFolder(const std::wstring& installPath, bool keepContent) : installPath_(installPath) {
  // The staged copy takes the install folder's leaf name inside the work folder: \Program\App
  // stages as <work>\App.
  TempDirectory::Instance().CreateUniqueSubdirectoryBeside(installPath_, work_);
  staged_ = Join(work_, LeafOf(installPath_));
  // With keepContent, staging starts from a copy of the current folder. Otherwise, or when no
  // folder exists yet, it starts empty.
  if (keepContent && detail::Fs().DirectoryExists(installPath_)) {
    if (!CopyContent(staged_, installPath_)) throw Exception(L"Cannot copy " + installPath_ + L" to " + staged_);
  } else if (!detail::Fs().CreateDirectory(staged_)) {
    throw Exception(L"Cannot create " + staged_);
  }
}

StagedFolder::~StagedFolder() {
  // keepWork_ is set only by SwapIn, when the old folder could not be moved back and its only copy
  // is in the work folder.
  if (keepWork_) return;
  try {
    detail::Fs().Remove(work_);
  } catch (const OrvaUtils::Exception& e) {
    // The record names the folder: the next resume of the restore removes it.
    detail::Log(detail::kLogError, L"Cannot remove " + work_ + L": " + e.GetMessage());
  }
}

void StagedFolder::SwapIn() {
  auto& fs = detail::Fs();
  // <work>\previous\<leaf> is the place where PutBackEarlierFolder later looks inside an earlier
  // run's work folders.
  const std::wstring previous = Join(work_, L"previous"), aside = Join(previous, LeafOf(installPath_));
  const bool hadOld = fs.DirectoryExists(installPath_);
  if (hadOld) {
    if (!fs.DirectoryExists(previous)) fs.CreateDirectory(previous);
    if (!fs.MoveFile(installPath_, aside)) throw Exception(L"Cannot move the installed folder aside: " + installPath_);
  } else {
    std::wstring parent;
    fs.GetDirectoryName(parent, installPath_);
    // When there is no old folder, the missing parents are made so the move has a target.
    if (!parent.empty() && !fs.DirectoryExists(parent)) fs.CreateDirectories(parent);
  }
  if (!fs.MoveFile(staged_, installPath_)) {
    // The old folder back, whole.
    if (hadOld && !fs.MoveFile(aside, installPath_)) {
      // The only copy of the old folder: the work folder stays for the restore that goes on.
      keepWork_ = true;
      detail::Log(detail::kLogError, L"The old folder stays in " + aside + L"; the restore puts it back when it goes on");
    }
    // The caller sees the failure either way. When the old folder went back, the destructor still
    // removes the work folder.
    throw Exception(L"Cannot move the new folder into place: " + installPath_);
  }
  detail::Log(detail::kLogDebug, L"Installed beside and swapped in: " + installPath_);
}

void PutBackEarlierFolder(const std::wstring& installPath) {
  auto& fs = detail::Fs();
  // An install folder that is already present means nothing needs putting back.
  if (fs.DirectoryExists(installPath)) return;
  // The first earlier work folder that holds the set-aside copy is used. A failed move throws
  // rather than trying the next folder.
  for (const std::wstring& folder : EarlierWorkFolders()) {
    const std::wstring aside = Join(Join(folder, L"previous"), LeafOf(installPath));
    if (!fs.DirectoryExists(aside)) continue;
    if (fs.MoveFile(aside, installPath)) {
      detail::Log(detail::kLogInfo, L"The folder an earlier run moved aside is back: " + installPath);
      return;
    }
    throw Exception(L"Cannot put back " + aside + L" to " + installPath);
  }
}

std::wstring FindEarlierSetAside(const std::wstring& name) {
  std::wstring found;
  for (const std::wstring& folder : EarlierWorkFolders()) {
    const std::wstring candidate = Join(folder, name);
    if (detail::Fs().DirectoryExists(candidate)) found = candidate;  // the latest run's
  }
  // Empty when no earlier work folder holds the name.
  return found;
}

}  // namespace repository
