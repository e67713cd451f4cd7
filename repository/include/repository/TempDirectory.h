// The process-wide working folder "\Temp", the work folders a restore makes in it (or beside what it
// installs), and a folder installed beside the one it replaces.
#pragma once

#include <functional>
#include <cstdint>
#include <string>
#include <vector>

namespace repository {

class TempDirectory {
 public:
  // Built on first use (creating the folder), destroyed at exit.
  static TempDirectory& Instance();
  static std::wstring DefaultRoot() { return L"\\Temp"; }
  // The work root on the card, for what is installed there: a rename moves it into place.
  static std::wstring CardRoot() { return L"\\MMCMemory\\Temp"; }

  // Creates "\Temp"; an existing folder is fine, any other failure throws repository::Exception
  // "Error in creating tmp directory".
  TempDirectory();

  const std::wstring& Root() const { return root_; }
  // A new folder with a free random decimal name under the root; repository::Exception "Cannot
  // create tmp dir" after 50 names that all exist. The folder is named to the observer before it
  // is made.
  void CreateUniqueSubdirectory(std::wstring& out);
  // The same on the volume of path: under CardRoot() for a path on the card, else under the root.
  void CreateUniqueSubdirectoryBeside(const std::wstring& path, std::wstring& out);
  // The path lies inside a work folder this process made: a component's own work, written
  // whatever the component's area.
  static bool IsInsideWorkFolder(const std::wstring& path);

 private:
  void CreateUnder(const std::wstring& root, std::wstring& out);

  std::wstring root_;
};

// Each work folder a restore makes is told, before it is made, to the observer of the thread that
// makes it, so that the folders of a restore cut short can be found again at the next start (and
// no other folder taken for one). The observer lives as long as its scope: a restore thread sets it
// for its run, and no other thread's folders reach it.
// It answers false when it could not name the folder: the folder is then not made.
using WorkFolderObserver = std::function<bool(const std::wstring& folder)>;
class WorkFolderObserverScope {
 public:
  explicit WorkFolderObserverScope(WorkFolderObserver observer);
  ~WorkFolderObserverScope();
  WorkFolderObserverScope(const WorkFolderObserverScope&) = delete;
  WorkFolderObserverScope& operator=(const WorkFolderObserverScope&) = delete;

 private:
  WorkFolderObserver observer_;
  WorkFolderObserver* previous_;
};
// Tells the calling thread's observer of a work folder about to be made; false when the observer
// could not name it (the folder must not be made then).
bool NoteWorkFolder(const std::wstring& folder);

// The work folders that an earlier run of the restore now running made and that still hold what it
// set aside ("kept": a runtime's configuration; "previous": a runtime's old folder). Set by the
// manager before a resumed restore runs, empty otherwise.
void SetEarlierWorkFolders(std::vector<std::wstring> folders);
std::vector<std::wstring> EarlierWorkFolders();

// A folder installed beside the one it replaces and swapped in when complete, so that a failed or
// cut installation leaves the old folder whole. The staging lies in a work folder on the install
// folder's volume; at the swap the old folder goes aside into the work folder ("previous\NAME"),
// the staged one is renamed into place, and the work folder goes.
class StagedFolder {
 public:
  // keepContent: the staging starts as a copy of the installed folder (an installation that adds
  // files to what is there); renamed-aside leftovers ("_rm_") are not copied.
  explicit StagedFolder(const std::wstring& installPath, bool keepContent = false);
  // A staging that was never swapped in goes with its work folder (unless the old folder could not
  // come back from it).
  ~StagedFolder();
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  // Where the new folder is built.
  const std::wstring& Path() const { return staged_; }
  // What a staging that keeps the content copies of the installed folder, in bytes: the old folder
  // stays until the swap, so a restore needs room for the copy beside it.
  static std::uint64_t CopiedBytes(const std::wstring& installPath);
  // The new folder into place. Throws repository::Exception when the old folder cannot go aside
  // (it stays, whole) or the new one cannot go into place (the old one comes back).
  void SwapIn();

 private:
  std::wstring installPath_;
  std::wstring work_;
  std::wstring staged_;
  bool keepWork_ = false;
};

// Before an installation into installPath: where the folder is missing because an earlier run was
// cut between the two renames of its swap, the old folder that run moved aside comes back.
void PutBackEarlierFolder(const std::wstring& installPath);
// What an earlier run of the restore set aside under the name ("kept" …) in one of its work
// folders; empty when none holds it.
std::wstring FindEarlierSetAside(const std::wstring& name);

}  // namespace repository
