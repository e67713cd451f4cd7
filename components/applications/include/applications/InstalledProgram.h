// The main program of an installed application, as a backup finds it: whether it is there, and the
// version its file carries.
#pragma once

#include <cstdint>
#include <string>

namespace repository {

class InstalledProgram {
 public:
  InstalledProgram(const std::wstring& folder, const std::wstring& exeName);

  bool Exists() const;
  // A backup of a folder without its program ends with E "Main exe not found".
  template <typename E>
  void CheckExists() const {
    if (!Exists()) throw E(L"Main exe not found");
  }
  // The program's version as number and text; false, and both left as they were, when the file has
  // none that can be read.
  bool ReadVersion(std::uint32_t& number, std::wstring& text) const;

 private:
  std::wstring path_;
};

}  // namespace repository
