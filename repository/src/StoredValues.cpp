#include "repository/StoredValues.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "OrvaUtils/RegistryTree.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "repository/ComponentArea.h"
#include "repository/Exceptions.h"

namespace repository {

namespace {

namespace reg = OrvaUtils::Registry;

struct Place {
  const wchar_t* path;
  const wchar_t* what;
};
const Place kPlaces[] = {
    {L"\\MMCMemory\\Vestrum", L"the manager's folder"},
    {L"\\MMCMemory\\ORVAVestrum", L"the manager's older folder"},
    {L"\\Windows", L"the system folder"},
    {L"\\RegPart", L"the registry store"},
    {L"\\MMCMemory\\CopyToWindows", L"the folder the boot copies into the system folder"},
};

bool IsInside(const std::wstring& parent, const std::wstring& path) {
  return detail::Fs().IsInsideDirectory(parent, path);
}

// "Launch" or "Depend" and two digits, as the boot reads them (letter case aside); none otherwise.
std::optional<int> EntryNumber(const std::wstring& name, const wchar_t* prefix) {
  if (name.size() != 8 || !OrvaUtils::EqualsNoCase(std::wstring_view(name).substr(0, 6), prefix)) return std::nullopt;
  if (name[6] < L'0' || name[6] > L'9' || name[7] < L'0' || name[7] > L'9') return std::nullopt;
  return (name[6] - L'0') * 10 + (name[7] - L'0');
}

// The texts a value holds; none for a value that is not text.
std::vector<std::wstring> Texts(const reg::Value& value) {
  if (const auto* sz = dynamic_cast<const reg::RegSzValue*>(&value)) return {sz->text};
  if (const auto* expand = dynamic_cast<const reg::RegExpandSzValue*>(&value)) return {expand->text};
  if (const auto* multi = dynamic_cast<const reg::RegMultiSzValue*>(&value)) return multi->strings;
  return {};
}

bool SameSegments(const std::vector<std::wstring>& path, std::initializer_list<const wchar_t*> names, bool below) {
  if (path.size() < names.size() + (below ? 1 : 0) || (!below && path.size() != names.size())) return false;
  std::size_t i = 0;
  for (const wchar_t* name : names)
    if (!OrvaUtils::EqualsNoCase(path[i++], name)) return false;
  return true;
}

// "the value NAME of KEY", written without quotes so that a message shows it as it stands.
std::wstring Describe(const std::vector<std::wstring>& path, const std::wstring& name) {
  std::wstring key;
  for (const std::wstring& segment : path) key += (key.empty() ? L"" : L"\\") + segment;
  return (name.empty() ? std::wstring(L"the default value") : L"the value " + name) + L" of " + key;
}

[[noreturn]] void Refuse(const std::wstring& component, const std::wstring& text) {
  detail::Log(detail::kLogError, L"Restore;refused;" + component + L";" + text);
  throw RepositoryMangerException(component + L" " + text);
}

void CheckBootValue(const std::wstring& component, const ComponentArea& area, const reg::Value& value) {
  const std::optional<int> launch = EntryNumber(value.name, L"Launch");
  const std::optional<int> number = launch ? launch : EntryNumber(value.name, L"Depend");
  if (!number) return;
  const std::vector<ComponentArea::BootEntryRule>& rules = area.BootEntries();
  const auto rule = std::find_if(rules.begin(), rules.end(), [&](const ComponentArea::BootEntryRule& r) {
    return r.number == *number || r.number == ComponentArea::kAnyBootEntry;
  });
  const bool ownsManagerEntry = rule != rules.end() && rule->number == kManagerBootEntry;
  if (*number == kManagerBootEntry && !ownsManagerEntry && !area.KeepsManagerBootEntriesItself())
    Refuse(component, L"may not set the manager's boot entry " + value.name);
  // Which numbers are the component's own is its area's matter; here only what its Launch values name.
  if (!launch || rule == rules.end() || rule->programs.empty()) return;
  const std::vector<std::wstring> texts = Texts(value);
  auto names = [&](const std::wstring& program) { return MatchesNamePattern(program, texts[0]); };
  const bool own = texts.size() == 1 && std::any_of(rule->programs.begin(), rule->programs.end(), names);
  if (!own)
    Refuse(component, L"may not set the boot entry " + value.name + L" to '" + (texts.empty() ? L"" : texts[0]) +
                          L"': not its own program");
}

// The web server's folders: every text of a value below its roots' key names a served folder.
void CheckServedFolder(const std::wstring& component, const std::vector<std::wstring>& path, const reg::Value& value) {
  for (const std::wstring& text : Texts(value)) {
    const std::wstring problem = ServedFolderProblem(text);
    if (!problem.empty())
      Refuse(component, L"may not point " + Describe(path, value.name) + L" at '" + text + L"': " + problem);
  }
}

}  // namespace

std::wstring ProtectedPlaceNamed(const std::wstring& path, bool withContents) {
  if (path == L"\\") return withContents ? L"the panel's root" : L"";
  if (!IsPlainPanelPath(path)) return L"not a plain panel path";
  for (const Place& place : kPlaces) {
    if (IsInside(place.path, path)) return place.what;
    if (withContents && IsInside(path, place.path)) return std::wstring(L"a folder holding ") + place.what;
  }
  return L"";
}

std::wstring ServedFolderProblem(std::wstring folder) {
  if (folder.empty()) return L"";  // serves nothing
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  while (folder.size() > 1 && folder.back() == L'\\') folder.pop_back();
  if (folder.front() != L'\\') folder = L"\\" + folder;  // the panel's paths start at its root
  return ProtectedPlaceNamed(folder, true);
}

void CheckStoredValues(const std::wstring& component, const ComponentArea& area, const reg::RegistryTree& tree) {
  detail::WalkKeys(tree, [&](const std::vector<std::wstring>& path, const reg::Key& key) {
    const bool init = SameSegments(path, {L"HKEY_LOCAL_MACHINE", L"init"}, false);
    const bool served = SameSegments(path, {L"HKEY_LOCAL_MACHINE", L"Comm", L"HTTPD", L"VROOTS"}, true);
    for (const auto& value : key.values) {
      if (init) CheckBootValue(component, area, *value);
      if (served) CheckServedFolder(component, path, *value);
    }
    return detail::KeyWalk::kInto;
  });
}

}  // namespace repository
