/*
 * Points at a program file given by a folder and a name, and reports whether it exists and which
 * version its executable carries.
 */
#include "applications/InstalledProgram.h"

#include <utility>

#include "Support.h"
#include "repository/Version.h"

namespace repository {

using namespace applications;

InstalledProgram::InstalledProgram(const std::wstring& folder, const std::wstring& exeName)
    : path_(Combine(folder, exeName)) {}

bool InstalledProgram::Exists() const { return Fs().FileExists(path_); }

bool InstalledProgram::ReadVersion(std::uint32_t& number, std::wstring& text) const {
  try {
    Version version;
    GetExeVersion(version, path_);
    const std::uint32_t readNumber = version.ToNumber();
    std::wstring readText = version.ToString();
    // Both outputs are set only after reading and converting succeed, so on any exception they
    // keep their old values.
    number = readNumber;
    text = std::move(readText);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace repository
