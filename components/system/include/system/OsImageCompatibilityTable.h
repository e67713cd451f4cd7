// Which stored operating-system image may be written over which installed one. The table maps the
// installed firmware code and image number to the target firmware codes and the range of target
// versions allowed (both bounds inclusive). Built-in rows serve until a table file
// (OSImageCompatibility.xml) replaces them; a file that cannot be loaded leaves the table empty, so
// the next query falls back to the built-in rows.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "system/OsImageVersion.h"

namespace repository {

// The screen is at least 1366 x 768.
bool IsLargeScreen();

class OsImageCompatibilityTable {
 public:
  struct Range {
    OsImageVersion::Version min;
    OsImageVersion::Version max;
  };

  static OsImageCompatibilityTable& Instance();

  // Replaces every row by those of the file; never raises.
  void LoadFromXml(const std::wstring& path);
  // 0 allowed, 1 not allowed, 9 refused by the large-screen rule; WinCeOsImageException code 5 for
  // an installed image the table does not know.
  int Check(const OsImageVersion& installed, const OsImageVersion& target);
  // The image lies strictly inside the known range of its firmware code.
  bool IsKnownImage(const OsImageVersion& image);

  OsImageCompatibilityTable() = default;
  OsImageCompatibilityTable(const OsImageCompatibilityTable&) = delete;
  OsImageCompatibilityTable& operator=(const OsImageCompatibilityTable&) = delete;

 private:
  using Targets = std::map<std::wstring, Range>;
  using Numbers = std::map<std::uint32_t, Targets>;

  void LoadIfNeeded();
  void LoadBuiltIn();
  void ParseFile(const std::wstring& path);
  void AddRow(const std::wstring& installed, std::uint32_t number, const std::wstring& target, Range range);
  void ComputeKnownRanges();
  void Clear();
  int CheckLargeScreenRule(const OsImageVersion& target) const;

  std::mutex lock_;
  std::map<std::wstring, Numbers> rows_;
  std::map<std::wstring, Range> known_;
  bool loaded_ = false;
  bool largeScreen_ = false;
};

}  // namespace repository
