// The process-wide working folder "\Temp".
#pragma once

#include <functional>
#include <string>

namespace repository {

class TempDirectory {
 public:
  // Built on first use (creating the folder), destroyed at exit.
  static TempDirectory& Instance();
  static std::wstring DefaultRoot() { return L"\\Temp"; }

  // Creates "\Temp"; an existing folder is fine, any other failure throws repository::Exception
  // "Error in creating tmp directory".
  TempDirectory();

  const std::wstring& Root() const { return root_; }
  // A new folder with a free random decimal name under the root; repository::Exception "Cannot
  // create tmp dir" after 50 names that all exist.
  void CreateUniqueSubdirectory(std::wstring& out);

 private:
  std::wstring root_;
};

// Each work folder a restore makes is told, right after it is made and before anything goes into
// it, to the observer set here, so that the folders of a restore cut short can be found again at
// the next start (and no other folder taken for one). One observer for the process; an empty one
// takes none. Safe from any thread.
using WorkFolderObserver = std::function<void(const std::wstring& folder)>;
void SetWorkFolderObserver(WorkFolderObserver observer);
void NoteWorkFolder(const std::wstring& folder);

}  // namespace repository
