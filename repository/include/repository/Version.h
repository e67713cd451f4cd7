// The five-number version record, its text forms, and the file version of an executable's version
// resource.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "repository/Exceptions.h"

namespace repository {

struct Version {
  Version() = default;
  Version(std::uint32_t major_, std::uint32_t minor_, std::uint32_t build_, std::uint32_t revision_,
          std::uint32_t fifth_ = 0)
      : major(major_), minor(minor_), build(build_), revision(revision_), fifth(fifth_) {}

  // "1.2.3", with ".4" only when the revision is not 0; the fifth number is never written.
  std::wstring ToString() const;
  // (major * 100 + minor) * 10000 + build, modulo 2^32.
  std::uint32_t ToNumber() const;

  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
  std::uint32_t revision = 0;
  // Set to 0 by everything that builds a version; takes part in comparisons only.
  std::uint32_t fifth = 0;
};

bool operator==(const Version& a, const Version& b);
// Lexicographic, major first and the fifth number last.
bool operator<(const Version& a, const Version& b);

// Not empty and only the digits 0 to 9.
bool IsNumeric(const std::wstring& text);
// Up to four dot-separated decimal parts (a fifth is read but not used); missing parts are 0.
// ExeResourcesException "Non numeric input" for an empty or non-numeric part.
void ParseVersion(Version& out, const std::wstring& text);
// ParseVersion; 0.0.0.0 on any failure.
void TryParseVersion(Version& out, const std::wstring& text);

// The version-information block of an executable on the panel: the VS_VERSIONINFO resource of a
// PE image, or the same block in the ".ce_version" section of one of our own (ELF) programs.
class ExeVersionInfo {
 public:
  // Loads at once; ExeResourcesException "Bad exe given" or "The exe given has no version info
  // resources".
  explicit ExeVersionInfo(const std::wstring& path);

  void Load();
  // ExeResourcesException "fixed info field not present" when the block has no fixed file
  // information.
  void GetFileVersion(Version& out) const;
  const std::vector<std::uint8_t>& Block() const { return block_; }

 private:
  std::wstring path_;
  std::vector<std::uint8_t> block_;
};

void GetExeVersion(Version& out, const std::wstring& path);
// GetExeVersion; 0.0.0.0 on any failure.
void TryGetExeVersion(Version& out, const std::wstring& path);

}  // namespace repository
