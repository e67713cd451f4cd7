// Versions of a panel's operating-system image: a firmware code ("4613027C") and an image number,
// written as the code, a point and the number ("4613027C.14"), together with a build number.
#pragma once

#include <cstdint>
#include <string>

namespace repository {

struct OsImageVersion {
  // Ordered by number, then build.
  struct Version {
    std::uint32_t number = 0;
    std::uint32_t build = 0;

    friend bool operator==(const Version&, const Version&) = default;
    friend bool operator<(const Version& a, const Version& b) {
      return a.number < b.number || (a.number == b.number && a.build < b.build);
    }
    friend bool operator<=(const Version& a, const Version& b) { return a < b || a == b; }
    friend bool operator>=(const Version& a, const Version& b) { return b <= a; }
    friend bool operator>(const Version& a, const Version& b) { return b < a; }
  };

  std::wstring firmware;
  Version version;

  // Equal only when code, number and build are all equal.
  friend bool operator==(const OsImageVersion&, const OsImageVersion&) = default;
};

// Splits the text at its first "."; the number is the signed decimal value of the digits that lead
// the rest (none give 0). WinCeOsImageException "Invalid image version" (6) without a ".".
OsImageVersion ParseImageVersion(const std::wstring& text, std::uint32_t build);

}  // namespace repository
