// The process-wide working folder "\Temp".
#pragma once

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

}  // namespace repository
