/*
 * Describes which registry keys and values and which panel paths a component may touch, and checks
 * a registry tree or a path against that description. The builder calls each return the area, so
 * rules can be chained; key paths are stored split into segments, where "**" stands for any run of
 * segments. MatchKey and MatchValue test one key or value against the key and value rules, and
 * FindOutside walks a whole tree with them to report the first key or value that no rule covers.
 * CoversPath, IsClaimed and IsKept test file paths against the folder lists the builders fill.
 */
#include "repository/ComponentArea.h"

#include "OrvaUtils/IFileSystem.h"
#include "OrvaUtils/RegistryTree.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"

namespace repository {

namespace {

// Splits on backslashes and drops empty pieces, so leading, doubled or trailing backslashes change
// nothing, and an empty path gives no segments.
std::vector<std::wstring> Segments(const std::wstring& path) {
  std::vector<std::wstring> out;
  std::size_t start = 0;
  // Runs while start <= size so that the piece after the last backslash is still taken; start then
  // becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Names compare as the panel compares them (one case fold for the whole system).
bool SameChar(wchar_t a, wchar_t b) { return OrvaUtils::FoldChar(a) == OrvaUtils::FoldChar(b); }

// How a key (segments, root first) stands to a key pattern whose segments are name patterns or
// "**" (any run of segments): `full` when it matches, `grows` when longer keys starting with it
// could. Iterative: a "**" remembers where it stood and takes one more segment on a mismatch.
struct SegmentMatch {
  bool full = false;
  bool grows = false;
};
// Example: pattern {HKEY_LOCAL_MACHINE, init} against key {HKEY_LOCAL_MACHINE} uses up the key
// with p = 1, so grows is true and full false; against {HKEY_LOCAL_MACHINE, init} both segments
// match, so full is true and grows false.
SegmentMatch MatchSegments(const std::vector<std::wstring>& pattern, const std::vector<std::wstring>& key) {
  std::size_t p = 0, k = 0, star = std::wstring::npos, resume = 0;
  while (k < key.size()) {
    if (p < pattern.size() && pattern[p] == L"**") {
      star = p++;
      resume = k;
      continue;
    }
    if (p < pattern.size() && MatchesNamePattern(pattern[p], key[k])) {
      ++p;
      ++k;
      continue;
    }
    // No "**" has been passed, so this segment can never match, and neither can any longer key:
    // both flags stay false.
    if (star == std::wstring::npos) return {};
    // Backtrack: the last "**" swallows one more key segment, and the pattern is retried from just
    // after it.
    p = star + 1;
    k = ++resume;
  }
  // The whole key is taken: what is left of the pattern is matched by the segments a longer key adds.
  SegmentMatch match;
  // Once a "**" has been passed it can absorb more segments, so grows stays true even when the
  // match is already full.
  match.grows = p < pattern.size() || star != std::wstring::npos;
  while (p < pattern.size() && pattern[p] == L"**") ++p;
  match.full = p == pattern.size();
  return match;
}

std::wstring Describe(const std::vector<std::wstring>& segments) {
  std::wstring out;
  for (const std::wstring& s : segments) {
    if (!out.empty()) out += L'\\';
    out += s;
  }
  return out;
}

using OrvaUtils::IO::Fs;

}  // namespace

// "*" takes any run of characters, including none, "?" any one character and "#" one decimal
// digit; other characters compare after FoldChar. A "#" never matches a literal "#". Example:
// "Launch##" matches "Launch07" but not "Launch7", because the second "#" is left over.
bool MatchesNamePattern(const std::wstring& pattern, const std::wstring& text) {
  // Iterative: a "*" remembers where it stood, and a mismatch goes back to it with one more
  // character taken.
  std::size_t p = 0, t = 0, star = std::wstring::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
      continue;
    }
    if (p < pattern.size() && (pattern[p] == L'?' || (pattern[p] == L'#' && text[t] >= L'0' && text[t] <= L'9') ||
                               (pattern[p] != L'#' && SameChar(pattern[p], text[t])))) {
      ++p;
      ++t;
      continue;
    }
    if (star == std::wstring::npos) return false;
    p = star + 1;
    t = ++resume;
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The appended "**" also matches zero segments, so the key itself, every subkey and all their
// values are covered in full.
ComponentArea& ComponentArea::Key(const std::wstring& keyPath) {
  keys_.push_back(Segments(keyPath));
  keys_.back().push_back(L"**");  // the key and everything below it
  return *this;
}

// Each key segment may be a name pattern or "**". Only values whose names match namePattern, in
// keys that match in full, are covered; the keys' other values are not.
ComponentArea& ComponentArea::Value(const std::wstring& keyPattern, const std::wstring& namePattern) {
  values_.push_back({Segments(keyPattern), namePattern});
  return *this;
}

ComponentArea& ComponentArea::ValueBelow(const std::wstring& keyPath, const std::wstring& namePattern) {
  // Because "**" also matches zero segments, values in keyPath itself are included.
  return Value(keyPath + L"\\**", namePattern);
}

// A number from 0 to 99 becomes two digits, so 7 gives the names Launch07 and Depend07. Any other
// number keeps "##", which covers every two-digit entry.
ComponentArea& ComponentArea::BootEntry(int number, const std::vector<std::wstring>& programs) {
  std::wstring digits = L"##";
  if (number >= 0 && number <= 99) digits = {static_cast<wchar_t>(L'0' + number / 10), static_cast<wchar_t>(L'0' + number % 10)};
  Value(L"HKEY_LOCAL_MACHINE\\init", L"Launch" + digits);
  Value(L"HKEY_LOCAL_MACHINE\\init", L"Depend" + digits);
  bootEntries_.push_back({number, programs});
  return *this;
}

ComponentArea& ComponentArea::CarriesOthersBootEntries() {
  carriesOthers_ = true;
  return *this;
}

ComponentArea& ComponentArea::BootEntriesNameInstalledPrograms() {
  installedProgramsOnly_ = true;
  return *this;
}

// A rule with the exact number wins even if a kAnyBootEntry rule comes earlier. Among several
// fallback rules the first is used, and null is returned when there is neither.
const ComponentArea::BootEntryRule* ComponentArea::BootEntryRuleFor(int number) const {
  const BootEntryRule* any = nullptr;
  for (const BootEntryRule& rule : bootEntries_) {
    if (rule.number == number) return &rule;
    if (rule.number == kAnyBootEntry && any == nullptr) any = &rule;
  }
  return any;
}

ComponentArea& ComponentArea::AnyKey() {
  anyKey_ = true;
  return *this;
}

// A claimed folder is both covered by CoversPath and listed for IsClaimed.
ComponentArea& ComponentArea::ClaimFolder(const std::wstring& path) {
  folders_.push_back(path);
  claimed_.push_back(path);
  return *this;
}

// The containment test runs in both directions, so the path and the claimed folder must each lie
// inside the other. A path that is merely beneath a claimed folder does not pass.
bool ComponentArea::IsClaimed(const std::wstring& path) const {
  for (const std::wstring& claimed : claimed_)
    if (Fs().IsInsideDirectory(claimed, path) && Fs().IsInsideDirectory(path, claimed)) return true;
  return false;
}

// The destination is always covered, but it is claimed only when kClearsDestination is set.
ComponentArea& ComponentArea::Install(const std::wstring& entry, const std::wstring& destination, unsigned flags) {
  installations_.push_back({entry, destination, flags});
  folders_.push_back(destination);
  if (flags & kClearsDestination) claimed_.push_back(destination);
  return *this;
}

ComponentArea& ComponentArea::Keep(const std::wstring& path) {
  kept_.push_back(path);
  return *this;
}

ComponentArea& ComponentArea::SystemFile(const std::wstring& path) {
  systemFiles_.push_back(path);
  folders_.push_back(path);
  claimed_.push_back(path);
  return *this;
}

ComponentArea& ComponentArea::WholeVolumes() {
  wholeVolumes_ = true;
  return *this;
}

// anyKey_ covers every key. A key rule that fully matches covers the key whole. A key rule that
// could grow, or any value rule that matches or could grow, marks the key kOnTheWay: it may hold
// covered values or lead to them, but it is not covered whole.
ComponentArea::KeyMatch ComponentArea::MatchKey(const std::vector<std::wstring>& key) const {
  if (anyKey_) return KeyMatch::kInside;
  bool onTheWay = false;
  for (const auto& rule : keys_) {
    const SegmentMatch match = MatchSegments(rule, key);
    if (match.full) return KeyMatch::kInside;
    // Scanning continues because a later key rule may still cover the key in full.
    onTheWay = onTheWay || match.grows;
  }
  for (const ValueRule& rule : values_) {
    const SegmentMatch match = MatchSegments(rule.key, key);
    // Even a fully matching value rule only yields kOnTheWay, since it covers some of the key's
    // values, not all of them.
    onTheWay = onTheWay || match.full || match.grows;
  }
  return onTheWay ? KeyMatch::kOnTheWay : KeyMatch::kNone;
}

// Example: with Value("HKEY_LOCAL_MACHINE\init", "Launch##"), the value Launch03 in that key is
// covered, but a value named Order beside it is not, unless a key rule covers the whole key.
bool ComponentArea::MatchValue(const std::vector<std::wstring>& key, const std::wstring& name) const {
  if (MatchKey(key) == KeyMatch::kInside) return true;
  for (const ValueRule& rule : values_)
    if (MatchesNamePattern(rule.name, name) && MatchSegments(rule.key, key).full) return true;
  return false;
}

bool ComponentArea::CoversValue(const std::wstring& keyPath, const std::wstring& valueName) const {
  return MatchValue(Segments(keyPath), valueName);
}

// Returns the first uncovered item, as the key path alone or as the key path plus the quoted value
// name; returns nullopt when the whole tree is covered.
std::optional<std::wstring> ComponentArea::FindOutside(const OrvaUtils::Registry::RegistryTree& tree) const {
  std::optional<std::wstring> outside;
  detail::WalkKeys(tree, [&](const std::vector<std::wstring>& path, const OrvaUtils::Registry::Key& key) {
    const KeyMatch match = MatchKey(path);
    // A covered key needs no further checks, so the walk skips its whole subtree.
    if (match == KeyMatch::kInside) return detail::KeyWalk::kOver;
    for (const auto& value : key.values)
      if (!MatchValue(path, value->name)) {
        outside = Describe(path) + L" \"" + value->name + L"\"";
        return detail::KeyWalk::kStop;
      }
    // A key with nothing to hold is created for nothing; one off every declared path leads nowhere.
    if (key.values.empty() && (key.subKeys.empty() || match == KeyMatch::kNone)) {
      outside = Describe(path);
      return detail::KeyWalk::kStop;
    }
    // An empty key that leads toward a declared rule is entered, so its subkeys are judged on
    // their own.
    return detail::KeyWalk::kInto;
  });
  return outside;
}

// Any path that is not plain is rejected before the folder tests, so a ".." segment cannot bring
// an outside path in under a covered folder.
bool ComponentArea::CoversPath(const std::wstring& path) const {
  if (!IsPlainPanelPath(path)) return false;
  for (const std::wstring& folder : folders_)
    if (Fs().IsInsideDirectory(folder, path)) return true;
  return false;
}

// Unlike CoversPath, this applies no plain-path check and only looks for containment in a kept
// path.
bool ComponentArea::IsKept(const std::wstring& path) const {
  for (const std::wstring& kept : kept_)
    if (Fs().IsInsideDirectory(kept, path)) return true;
  return false;
}

// The path must start at the root and must not end in a backslash; the lone root path "\" is
// accepted.
bool IsPlainPanelPath(const std::wstring& path) {
  if (path.empty() || path.front() != L'\\' || (path.size() > 1 && path.back() == L'\\')) return false;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find(L'\\', start);
    if (end == std::wstring::npos) end = path.size();
    const std::wstring_view segment = std::wstring_view(path).substr(start, end - start);
    // Rejects an empty segment (from a doubled backslash) as well as "." and "..".
    if (segment.empty() || segment == L"." || segment == L"..") return false;
    for (wchar_t c : segment)
      if (c < 0x20 || c == 0x7F || std::wstring_view(L":*?\"<>|/").find(c) != std::wstring_view::npos) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace repository
