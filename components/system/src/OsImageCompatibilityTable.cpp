/*
 * Holds one process-wide table of which OS image versions may be installed over which, keyed by
 * installed code, installed version number and target code, each giving an allowed version range.
 * The rows come either from built-in values or from an XML file. After either load, known_ holds
 * for each target code the widest range it has in any row, and largeScreen_ records the screen
 * size seen at load time. Check and IsKnownImage load the built-in rows when nothing is loaded;
 * they and LoadFromXml hold lock_.
 */
#include "system/OsImageCompatibilityTable.h"

#include <algorithm>

#include "NumberText.h"
#include "OrvaUtils/StringUtils.h"
#include "OrvaUtils/XmlHelpers.h"
#include "ce/window.h"
#include "system/WinCeOsImageException.h"

namespace repository {

namespace {

using Version = OsImageVersion::Version;

const wchar_t* const k27C = L"4613027C";
const wchar_t* const k28C = L"4613028C";
const wchar_t* const k28D = L"4613028D";

constexpr Version V(std::uint32_t number, std::uint32_t build) { return Version{number, build}; }

// A bound of the table file: a number, or a number, a point and a build; a point with nothing after
// it (or no point) gives the default build.
Version ParseBound(const std::wstring& text, std::uint32_t defaultBuild) {
  const std::size_t point = text.find(L'.');
  Version bound;
  bound.number = static_cast<std::uint32_t>(system::SignedDecimalPrefix(std::wstring_view(text).substr(0, point)));
  bound.build = point != std::wstring::npos && point + 1 < text.size()
                    ? static_cast<std::uint32_t>(system::SignedDecimalPrefix(std::wstring_view(text).substr(point + 1)))
                    : defaultBuild;
  return bound;
}

// A missing attribute throws, which makes a table file with an incomplete element fail as a whole.
std::wstring Attribute(const tinyxml2::XMLElement* element, const char* name) {
  const char* value = element->Attribute(name);
  if (value == nullptr) throw WinCeOsImageException(L"Attribute " + OrvaUtils::Utf8ToWide(name) + L" not found");
  return OrvaUtils::Utf8ToWide(value);
}

}  // namespace

// Both dimensions must reach the thresholds; 1366 by 600 is not large.
bool IsLargeScreen() {
  return ce::GetSystemMetrics(ce::SM_CXSCREEN) >= 1366 && ce::GetSystemMetrics(ce::SM_CYSCREEN) >= 768;
}

OsImageCompatibilityTable& OsImageCompatibilityTable::Instance() {
  static OsImageCompatibilityTable table;
  return table;
}

// With loaded_ false, the next Check or IsKnownImage loads the built-in rows.
void OsImageCompatibilityTable::Clear() {
  rows_.clear();
  known_.clear();
  loaded_ = false;
  largeScreen_ = false;
}

// A row for the same installed code, number and target replaces the earlier range.
void OsImageCompatibilityTable::AddRow(const std::wstring& installed, std::uint32_t number, const std::wstring& target,
                                       Range range) {
  rows_[installed][number][target] = range;
}

void OsImageCompatibilityTable::LoadBuiltIn() {
  Clear();
  // For example, installed 4613027C version 7 accepts 4613027C from 6.0 up to 16.9999.
  for (std::uint32_t n = 1; n <= 6; ++n) AddRow(k27C, n, k27C, {V(n, 0), V(16, 9999)});
  AddRow(k27C, 7, k27C, {V(6, 0), V(16, 9999)});
  for (std::uint32_t n = 8; n <= 13; ++n) AddRow(k27C, n, k27C, {V(8, 0), V(16, 9999)});
  for (std::uint32_t n = 14; n <= 17; ++n) AddRow(k27C, n, k27C, {V(14, 0), V(17, 9999)});
  for (std::uint32_t n = 1; n <= 3; ++n) AddRow(k28C, n, k28C, {V(1, 0), V(6, 9999)});
  for (std::uint32_t n = 4; n <= 6; ++n) AddRow(k28C, n, k28C, {V(4, 0), V(6, 9999)});
  AddRow(k28D, 4, k28D, {V(4, 0), V(4, 9999)});
  for (std::uint32_t n = 1; n <= 6; ++n) AddRow(k28C, n, k28D, {V(4, 0), V(4, 9999)});
  AddRow(k28D, 4, k28C, {V(1, 0), V(6, 9999)});
  largeScreen_ = IsLargeScreen();
  ComputeKnownRanges();
  loaded_ = true;
}

// Each target code gets the lowest min and highest max over all rows. For 4613028D every row uses
// 4.0 to 4.9999, so that is its known range.
void OsImageCompatibilityTable::ComputeKnownRanges() {
  known_.clear();
  for (const auto& [installed, numbers] : rows_) {
    for (const auto& [number, targets] : numbers) {
      for (const auto& [code, range] : targets) {
        auto [it, added] = known_.emplace(code, range);
        if (added) continue;
        it->second.min = std::min(it->second.min, range.min);
        it->second.max = std::max(it->second.max, range.max);
      }
    }
  }
}

void OsImageCompatibilityTable::LoadIfNeeded() {
  if (!loaded_) LoadBuiltIn();
}

// Rows are added to rows_ without clearing it first. Repeated Source or Version elements merge,
// and a repeated Target replaces the earlier one.
void OsImageCompatibilityTable::ParseFile(const std::wstring& path) {
  tinyxml2::XMLDocument document;
  try {
    OrvaUtils::Xml::LoadFile(document, path);
  } catch (const OrvaUtils::Exception&) {
    throw WinCeOsImageException(L"Cannot load file");
  }
  const tinyxml2::XMLElement* root = document.RootElement();
  if (root == nullptr || std::string(root->Name()) != "WinCEOSImageCompatibilityTable")
    throw WinCeOsImageException(L"Root node not found");
  for (auto* source = root->FirstChildElement("Source"); source; source = source->NextSiblingElement("Source")) {
    const std::wstring installed = Attribute(source, "OSImage");
    Numbers& numbers = rows_[installed];
    for (auto* version = source->FirstChildElement("Version"); version;
         version = version->NextSiblingElement("Version")) {
      int number = 0;
      if (version->QueryIntAttribute("Number", &number) != tinyxml2::XML_SUCCESS)
        throw WinCeOsImageException(L"OSImage number not found");
      Targets& targets = numbers[static_cast<std::uint32_t>(number)];
      for (auto* target = version->FirstChildElement("Target"); target;
           target = target->NextSiblingElement("Target")) {
        const std::wstring code = Attribute(target, "OSImage");
        const std::wstring min = Attribute(target, "MinVersion");
        const std::wstring max = Attribute(target, "MaxVersion");
        targets[code] = Range{ParseBound(min, 0), ParseBound(max, 9999)};
      }
    }
  }
}

// Any failure leaves the table empty and not loaded, so the next Check falls back to the built-in
// rows and no exception leaves this method.
void OsImageCompatibilityTable::LoadFromXml(const std::wstring& path) {
  std::lock_guard hold(lock_);
  try {
    Clear();
    ParseFile(path);
    largeScreen_ = IsLargeScreen();
    ComputeKnownRanges();
    loaded_ = true;
  } catch (...) {
    // Malformed UTF-8 raises the UTF-8 library's own exceptions: every failure ends the same way.
    Clear();
  }
}

// Gives 0 when the target falls inside its range and 1 otherwise; an unknown installed code or
// number throws. For installed 4613028C 2 and target 4613028D 4.5 the range 4.0 to 4.9999 gives 0,
// but on a large screen the rule's 9 replaces it.
int OsImageCompatibilityTable::Check(const OsImageVersion& installed, const OsImageVersion& target) {
  std::lock_guard hold(lock_);
  LoadIfNeeded();
  auto code = rows_.find(installed.firmware);
  if (code == rows_.end()) throw WinCeOsImageException(L"Unknown firmware code", 5);
  auto number = code->second.find(installed.version.number);
  if (number == code->second.end()) throw WinCeOsImageException(L"Unknown firmware version", 5);
  int result = 1;
  auto range = number->second.find(target.firmware);
  if (range != number->second.end() && range->second.min <= target.version && target.version <= range->second.max)
    result = 0;
  if (largeScreen_) {
    const int rule = CheckLargeScreenRule(target);
    if (rule != 0) result = rule;
  }
  return result;
}

// The screen is queried again here, so a screen that is no longer large after loading throws.
int OsImageCompatibilityTable::CheckLargeScreenRule(const OsImageVersion& target) const {
  if (!IsLargeScreen()) throw WinCeOsImageException(L"Undefined hardcoded check");
  return target.firmware == k27C && target.version >= V(13, 0) ? 0 : 9;
}

bool OsImageCompatibilityTable::IsKnownImage(const OsImageVersion& image) {
  std::lock_guard hold(lock_);
  LoadIfNeeded();
  auto known = known_.find(image.firmware);
  // The comparisons are strict, so an image exactly at a known bound, such as 4613028D 4.0, is not
  // reported as known.
  return known != known_.end() && known->second.min < image.version && image.version < known->second.max;
}

}  // namespace repository
