#include "repository/StoredValues.h"

#include <algorithm>
#include <cstdio>
#include <map>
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

// A name as a message can show it: control characters as "\xNN", a long name cut short.
std::wstring Shown(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name.substr(0, std::min<std::size_t>(name.size(), 64))) {
    if (static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F) {
      wchar_t escaped[8];
      std::swprintf(escaped, 8, L"\\x%02X", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  if (name.size() > 64) out += L"... (" + std::to_wstring(name.size()) + L" characters)";
  return out;
}

std::wstring KeyText(const std::vector<std::wstring>& path) {
  std::wstring key;
  for (const std::wstring& segment : path) key += (key.empty() ? L"" : L"\\") + segment;
  return key;
}

// "the value NAME of KEY", written without quotes so that a message shows it as it stands.
std::wstring Describe(const std::vector<std::wstring>& path, const std::wstring& name) {
  return (name.empty() ? std::wstring(L"the default value") : L"the value " + Shown(name)) + L" of " + Shown(KeyText(path));
}

[[noreturn]] void Refuse(const std::wstring& component, const std::wstring& text) {
  detail::Log(detail::kLogError, L"Restore;refused;" + component + L";" + text);
  throw RepositoryMangerException(component + L" " + text);
}

bool OwnsNumber(const ComponentArea& area, int number) {
  const std::vector<ComponentArea::BootEntryRule>& rules = area.BootEntries();
  return std::any_of(rules.begin(), rules.end(), [&](const ComponentArea::BootEntryRule& r) { return r.number == number; });
}

std::optional<std::wstring> LaunchText(const reg::Value& value) {
  const std::vector<std::wstring> texts = Texts(value);
  if (texts.size() != 1 || dynamic_cast<const reg::RegMultiSzValue*>(&value) != nullptr) return std::nullopt;
  return texts[0];
}

// The component other than `component` whose program `program` is: one of its programs, a file the
// panel has in its folder now, or anything in the manager's folders; empty when none is (a tool the
// restore adds to another's folder is its own).
std::wstring OtherOwnerOf(const PanelPlaces& panel, const std::wstring& program, const std::wstring& component) {
  if (const PanelPlaces::Program* known = panel.ProgramAt(program)) return known->owner == component ? L"" : known->owner;
  for (const PanelPlaces::Folder& folder : panel.Folders())
    if (folder.owner != component && detail::Fs().IsInsideDirectory(folder.path, program) &&
        (folder.manager || detail::Fs().FileExists(program)))
      return folder.owner;
  return L"";
}

// The stored boot entries of HKLM "init", judged number by number: the numbers whose values are kept
// aside, with why; a value that may not be written and cannot be kept aside refuses the repository.
std::map<int, std::wstring> JudgeBootEntries(const std::wstring& component, const ComponentArea& area,
                                              const reg::Key& key, const PanelPlaces& panel) {
  struct Entry {
    std::vector<const reg::Value*> launches;
    bool depends = false;
  };
  std::map<int, Entry> entries;
  for (const auto& value : key.values) {
    const std::optional<BootEntryName> entry = ParseBootEntryName(value->name);
    if (!entry) continue;
    if (entry->value == BootValue::kLaunch)
      entries[entry->number].launches.push_back(value.get());
    else
      entries[entry->number].depends = true;
  }
  std::map<int, std::wstring> keptAside;
  for (const auto& [number, entry] : entries) {
    const bool own = OwnsNumber(area, number) || panel.BootEntryOwner(number) == component;
    if (number == kManagerBootEntry && !own) {
      keptAside[number] = L"the manager's boot entry";
      continue;
    }
    const std::wstring owner = panel.BootEntryOwner(number);
    if (!owner.empty() && !own) {
      // Carried for its owner: every Launch value of the number names one of the owner's programs
      // where the owner has it; a dependency alone is nobody's to judge.
      bool carried = area.CarriesOthersBootEntriesItself() && !entry.launches.empty();
      for (const reg::Value* launch : entry.launches) {
        const std::optional<std::wstring> text = LaunchText(*launch);
        const PanelPlaces::Program* program = text ? panel.ProgramAt(ProgramOfCommand(*text)) : nullptr;
        carried = carried && program != nullptr && program->owner == owner;
      }
      if (!carried) keptAside[number] = L"the boot entry of " + owner;
      continue;
    }
    const ComponentArea::BootEntryRule* rule = area.BootEntryRuleFor(number);
    for (const reg::Value* launch : entry.launches) {
      const std::optional<std::wstring> text = LaunchText(*launch);
      const std::wstring shown = text ? Shown(*text) : L"";
      if (rule != nullptr && !rule->programs.empty()) {
        const bool named = text && std::any_of(rule->programs.begin(), rule->programs.end(), [&](const std::wstring& p) {
                             return MatchesNamePattern(p, *text);
                           });
        if (!named) Refuse(component, L"may not set the boot entry " + Shown(launch->name) + L" to '" + shown + L"': not its own program");
      }
      // A free number starts the component's own programs or the technician's: one of another
      // component's (a tool that closes its runtime) is that component's to start.
      if (rule == nullptr && owner.empty() && !area.CarriesOthersBootEntriesItself() && text) {
        const std::wstring other = OtherOwnerOf(panel, ProgramOfCommand(*text), component);
        if (!other.empty()) keptAside[number] = L"it starts a program of " + other;
      }
      // A program of its kind where no component has it (not installed here, or a copy elsewhere)
      // would start nothing or something else: the panel keeps its own entry.
      if (area.NamesInstalledProgramsOnly() && (!text || panel.ProgramAt(ProgramOfCommand(*text)) == nullptr))
        keptAside[number] = L"no component has its program there";
    }
  }
  return keptAside;
}

}  // namespace

void CheckStoredNames(const std::wstring& component, const reg::RegistryTree& tree) {
  auto refuse = [&](const std::wstring& what, const std::wstring& problem) {
    Refuse(component, L"stores registry content the registry cannot hold: " + what + L" (" + problem + L")");
  };
  detail::WalkKeys(tree, [&](const std::vector<std::wstring>& path, const reg::Key& key) {
    if (std::wstring problem = KeyNameProblem(key.name); !problem.empty()) refuse(L"the key " + Shown(KeyText(path)), problem);
    const bool bootKey = SameSegments(path, {L"HKEY_LOCAL_MACHINE", kBootEntriesKey}, false);
    for (const auto& value : key.values) {
      if (std::wstring problem = ValueNameProblem(value->name); !problem.empty()) refuse(Describe(path, value->name), problem);
      if (bootKey && value->name.size() > kBootEntryNameLimit)
        refuse(Describe(path, value->name), L"a name longer than the 255 characters the boot reads: the boot would "
                                            L"start no entry after it");
      for (const std::wstring& text : Texts(*value))
        if (std::wstring problem = TextProblem(text); !problem.empty()) refuse(L"the text of " + Describe(path, value->name), problem);
    }
    return detail::KeyWalk::kInto;
  });
}

std::wstring ServedFolderProblem(std::wstring folder) {
  if (folder.empty()) return L"";  // serves nothing
  std::replace(folder.begin(), folder.end(), L'/', L'\\');
  while (folder.size() > 1 && folder.back() == L'\\') folder.pop_back();
  if (folder.front() != L'\\') folder = L"\\" + folder;  // the panel's paths start at its root
  return ProtectedPlaceNamed(folder, true);
}

std::vector<KeptAsideValue> CheckStoredValues(const std::wstring& component, const ComponentArea& area,
                                              const reg::RegistryTree& tree, const PanelPlaces& panel) {
  std::vector<KeptAsideValue> keptAside;
  detail::WalkKeys(tree, [&](const std::vector<std::wstring>& path, const reg::Key& key) {
    if (SameSegments(path, {L"HKEY_LOCAL_MACHINE", kBootEntriesKey}, false)) {
      const std::map<int, std::wstring> numbers = JudgeBootEntries(component, area, key, panel);
      for (const auto& value : key.values)
        if (const std::optional<BootEntryName> entry = ParseBootEntryName(value->name))
          if (auto it = numbers.find(entry->number); it != numbers.end())
            keptAside.push_back({KeyText(path), value->name, it->second});
    }
    if (SameSegments(path, {L"HKEY_LOCAL_MACHINE", L"Comm", L"HTTPD", L"VROOTS"}, true)) {
      // Every text of a value below the web server's roots names a served folder.
      for (const auto& value : key.values)
        for (const std::wstring& text : Texts(*value))
          if (const std::wstring problem = ServedFolderProblem(text); !problem.empty())
            Refuse(component, L"may not point " + Describe(path, value->name) + L" at '" + Shown(text) + L"': " + problem);
    }
    return detail::KeyWalk::kInto;
  });
  return keptAside;
}

}  // namespace repository
