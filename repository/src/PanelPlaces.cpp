/*
 * Records which places on the panel belong to which component and checks names and paths before
 * anything is written there. Components register a places finder, a manager flag and a predicate
 * for names in the boot copy folder in one process-wide registry under one mutex. Callers copy the
 * registrations out under the lock and call the finders without it; a throwing finder counts as
 * finding nothing. PanelPlaces::Find joins every component's folders, program names and boot
 * entries with the programs the boot entries start into one snapshot, which ProgramAt and
 * BootEntryOwner query and AddClaimedFolder extends.
 */
#include "repository/PanelPlaces.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ce/file.h"
#include "repository/ComponentArea.h"

namespace repository {

namespace {

bool IsControl(wchar_t c) { return static_cast<std::uint32_t>(c) < 0x20 || c == 0x7F; }

// Scans left to right and returns the first problem; an empty result means the name is fine. NUL
// is tested before IsControl so it gets its own message, e.g. "a\tb" gives "a control character".
std::wstring ControlProblem(std::wstring_view name) {
  for (wchar_t c : name) {
    if (c == 0) return L"a NUL character";
    if (IsControl(c)) return L"a control character";
  }
  return L"";
}

bool IsInside(const std::wstring& parent, const std::wstring& path) { return detail::Fs().IsInsideDirectory(parent, path); }

// The first character is taken to be the leading separator and skipped. The segment ends at the
// next backslash: "\\SDMemory\\a" gives "SDMemory", and "\\SDMemory" gives "SDMemory" too.
std::wstring FirstSegment(const std::wstring& path) {
  const std::size_t end = path.find(L'\\', 1);
  return end == std::wstring::npos ? path.substr(1) : path.substr(1, end - 1);
}

// The volumes of the system's panels, by the name the storage manager mounts them under; a second
// medium of a kind gets the same name numbered.
const wchar_t* const kVolumeNames[] = {L"MMCMemory", L"NANDFlash", L"SDMemory", L"Hard Disk", L"USB Disk"};

// The manager flag marks a component whose folders no other component may take.
struct Registration {
  ComponentPlacesFinder find;
  bool manager = false;
};

// Both maps are keyed by component name, so registering a name again replaces its earlier entry.
struct Registry {
  std::mutex lock;
  std::map<std::wstring, Registration> components;
  std::map<std::wstring, std::function<bool(const std::wstring&)>> bootCopyNames;
};

Registry& Registered() {
  static Registry registry;
  return registry;
}

// Returns a copy so the finders run after the lock is released, and a finder may register without
// locking the non-recursive mutex twice.
std::map<std::wstring, Registration> RegisteredComponents() {
  Registry& registry = Registered();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.components;
}

ComponentPlaces FindOrNothing(const Registration& registration) {
  try {
    return registration.find();
  } catch (...) {
    return {};  // nothing of it on this panel
  }
}

// Counts the runs of non-separator characters, so "\\A\\\\B\\" gives 2 and "\\" gives 0.
std::size_t SegmentCount(const std::wstring& path) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < path.size(); ++i)
    if (path[i] != L'\\' && (i == 0 || path[i - 1] == L'\\')) ++count;
  return count;
}

// The programs the panel's boot entries start, by number (the text entries only).
std::map<int, std::wstring> PanelBootPrograms() {
  // Any failure opening the key or listing its names leaves the map empty.
  std::map<int, std::wstring> programs;
  try {
    OrvaUtils::Registry::KeyHandle init(ce::HKEY_LOCAL_MACHINE, kBootEntriesKey);
    std::vector<std::wstring> names;
    for (OrvaUtils::Registry::ValueNameEnumerator e(init); e.HasNext();) names.push_back(e.Next());
    for (const std::wstring& name : names) {
      const std::optional<BootEntryName> entry = ParseBootEntryName(name);
      // Only LaunchNN entries name a program; DependNN entries and other names are skipped.
      if (!entry || entry->value != BootValue::kLaunch) continue;
      std::wstring command;
      try {
        OrvaUtils::Registry::GetString(init, name, command);
      } catch (const OrvaUtils::Exception&) {
        continue;  // not text: the boot starts nothing
      }
      // The text is cut at its first NUL and quotes are stripped, e.g. "\"\\x\\a.exe\" -q" gives
      // "\\x\\a.exe".
      programs[entry->number] = ProgramOfCommand(command.substr(0, command.find(L'\0')));
    }
  } catch (const OrvaUtils::Exception&) {
    // No boot entries at all.
  }
  return programs;
}

}  // namespace

// ---- names -----------------------------------------------------------------------------------------

std::wstring KeyNameProblem(std::wstring_view name) {
  // Key names may not be empty; ValueNameProblem has no such check, so the empty name of a key's
  // default value passes.
  if (name.empty()) return L"an empty key name";
  if (name.size() > kMaxKeyNameLength) return L"a key name longer than " + std::to_wstring(kMaxKeyNameLength) + L" characters";
  return ControlProblem(name);
}

std::wstring ValueNameProblem(std::wstring_view name) {
  if (name.size() > kMaxValueNameLength)
    return L"a value name longer than " + std::to_wstring(kMaxValueNameLength) + L" characters";
  return ControlProblem(name);
}

// Only an embedded NUL is refused in value text; control characters are allowed.
std::wstring TextProblem(std::wstring_view text) {
  return text.find(L'\0') == std::wstring_view::npos ? L"" : L"a NUL character";
}

// ---- boot entries ------------------------------------------------------------------------------

std::optional<BootEntryName> ParseBootEntryName(std::wstring_view name) {
  // Exactly eight characters: a six-letter prefix compared without case, then two decimal digits.
  // "launch07" gives {kLaunch, 7}; "Launch7" and "Launch100" give nothing.
  if (name.size() != 8) return std::nullopt;
  BootValue value;
  if (OrvaUtils::EqualsNoCase(name.substr(0, 6), L"Launch"))
    value = BootValue::kLaunch;
  else if (OrvaUtils::EqualsNoCase(name.substr(0, 6), L"Depend"))
    value = BootValue::kDepend;
  else
    return std::nullopt;
  const wchar_t tens = name[6], units = name[7];
  if (tens < L'0' || tens > L'9' || units < L'0' || units > L'9') return std::nullopt;
  return BootEntryName{value, (tens - L'0') * 10 + (units - L'0')};
}

// Pads the number to two digits, e.g. (kDepend, 5) gives "Depend05", which ParseBootEntryName
// reads back.
std::wstring BootEntryValueName(BootValue value, int number) {
  wchar_t text[16];
  std::swprintf(text, sizeof text / sizeof text[0], L"%ls%02d", value == BootValue::kLaunch ? L"Launch" : L"Depend",
                number);
  return text;
}

std::wstring ProgramOfCommand(const std::wstring& command) {
  // A command that does not start with a quote is returned whole, arguments included. A quoted one
  // gives the text up to the next quote, or everything after the opening quote when none follows.
  if (command.empty() || command.front() != L'"') return command;
  const std::size_t end = command.find(L'"', 1);
  return command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1);
}

// ---- the system's places -----------------------------------------------------------------------

bool IsCopiedAtBoot(const std::wstring& path) {
  // True only for a direct child: the part before the last backslash must equal kBootCopyFolder
  // without case, and a name must follow it. The folder itself, a path ending in a backslash and
  // deeper paths all give false.
  const std::size_t cut = path.rfind(L'\\');
  return cut != std::wstring::npos && cut + 1 < path.size() && OrvaUtils::EqualsNoCase(path.substr(0, cut), kBootCopyFolder);
}

// Checked in this order and the first match names the place; an empty result means none.
std::wstring SystemPlaceOf(const std::wstring& path) {
  if (IsInside(kRegistryStore, path)) return L"the registry store";
  if (IsInside(kSystemFolder, path)) return L"the system folder";
  if (IsCopiedAtBoot(path)) return L"the folder the boot copies into \\Windows";
  return L"";
}

// ---- volumes -----------------------------------------------------------------------------------

bool IsVolumeName(std::wstring_view segment) {
  // A volume name matches without case, followed by nothing but digits: "SDMemory" and "sdmemory2"
  // match, "SDMemoryX" does not.
  for (const wchar_t* volume : kVolumeNames) {
    const std::wstring_view name(volume);
    if (segment.size() < name.size() || !OrvaUtils::EqualsNoCase(segment.substr(0, name.size()), name)) continue;
    const std::wstring_view number = segment.substr(name.size());
    if (std::all_of(number.begin(), number.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; })) return true;
  }
  return false;
}

// Returns the first folder when it exists, or when the free-space query succeeds or fails for any
// reason other than a missing path, or when it bears a volume name. Otherwise it returns the root:
// "\\New\\x" with no "\\New" gives "\\", while "\\SDMemory2\\x" gives "\\SDMemory2" even when no
// such medium is there.
std::wstring VolumeOf(const std::wstring& path) {
  const std::wstring segment = FirstSegment(path);
  const std::wstring first = L"\\" + segment;
  // A folder of the root file system that is not there yet is made by the extraction: its bytes go
  // to the root. A medium that is not attached is not ready.
  if (ce::GetFileAttributesW(first.c_str()) != ce::INVALID_FILE_ATTRIBUTES) return first;
  ce::ULARGE_INTEGER available{}, total{}, free{};
  if (ce::GetDiskFreeSpaceExW(first.c_str(), &available, &total, &free) ||
      ce::GetLastError() != ce::ERROR_PATH_NOT_FOUND)
    return first;
  return IsVolumeName(segment) ? first : L"\\";
}

// ---- registrations -----------------------------------------------------------------------------

void RegisterComponentPlaces(const std::wstring& component, ComponentPlacesFinder finder, bool manager) {
  Registry& registry = Registered();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.components[component] = Registration{std::move(finder), manager};
}

void AllowInBootCopyFolder(const std::wstring& component, std::function<bool(const std::wstring& name)> allowed) {
  Registry& registry = Registered();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.bootCopyNames[component] = std::move(allowed);
}

// The predicate is copied out under the lock and called after it is released. A component that
// never registered one may write nothing there.
bool MayWriteInBootCopyFolder(const std::wstring& component, const std::wstring& name) {
  std::function<bool(const std::wstring&)> allowed;
  {
    Registry& registry = Registered();
    std::lock_guard<std::mutex> hold(registry.lock);
    auto it = registry.bootCopyNames.find(component);
    if (it == registry.bootCopyNames.end()) return false;
    allowed = it->second;
  }
  return allowed(name);
}

// Collects the folders of manager components in component-name order; a finder that throws adds
// none.
std::vector<std::wstring> ManagerFolders() {
  std::vector<std::wstring> folders;
  for (const auto& [name, registration] : RegisteredComponents()) {
    if (!registration.manager) continue;
    const ComponentPlaces places = FindOrNothing(registration);
    folders.insert(folders.end(), places.folders.begin(), places.folders.end());
  }
  return folders;
}

// With withContents set, a path that holds a protected place is refused as well as one inside it;
// the root counts only then. Places are tried in order, manager folders first, and the first hit
// gives the message, e.g. "a folder holding the system folder".
std::wstring ProtectedPlaceNamed(const std::wstring& path, bool withContents) {
  if (path == L"\\") return withContents ? L"the panel's root" : L"";
  if (!IsPlainPanelPath(path)) return L"not a plain panel path";
  struct Place {
    std::wstring path;
    std::wstring what;
  };
  std::vector<Place> places;
  for (const std::wstring& folder : ManagerFolders()) places.push_back({folder, L"the manager's folder"});
  places.push_back({kSystemFolder, L"the system folder"});
  places.push_back({kRegistryStore, L"the registry store"});
  // Served or named whole, the folder exposes the files the boot copies into the system folder.
  places.push_back({kBootCopyFolder, L"the folder the boot copies into the system folder"});
  for (const Place& place : places) {
    if (IsInside(place.path, path)) return place.what;
    if (withContents && IsInside(path, place.path)) return L"a folder holding " + place.what;
  }
  return L"";
}

// ---- the panel's places at one moment ----------------------------------------------------------

PanelPlaces PanelPlaces::Find() {
  PanelPlaces places;
  // The boot programs are read once, before the components are visited.
  const std::map<int, std::wstring> booted = PanelBootPrograms();
  for (const auto& [owner, registration] : RegisteredComponents()) {
    const ComponentPlaces found = FindOrNothing(registration);
    // Program names are kept even when none of the folders is accepted, so AddClaimedFolder can
    // use them later.
    places.names_[owner] = found.programNames;
    for (const std::wstring& folder : found.folders) {
      // A folder of its programs is never the root or a whole volume.
      if (!IsPlainPanelPath(folder) || SegmentCount(folder) < 2) continue;
      places.folders_.push_back({folder, owner, registration.manager});
      // Each program name is joined to each accepted folder, e.g. "\\SDMemory\\App\\a.exe".
      for (const std::wstring& name : found.programNames) places.programs_.push_back({folder + L"\\" + name, owner});
    }
    for (int number : found.bootEntries) {
      // When two components list the same number, the one later in name order ends up as its
      // owner.
      places.bootOwners_[number] = owner;
      auto it = booted.find(number);
      // The program a claimed boot entry starts is attributed to the same owner.
      if (it != booted.end() && IsPlainPanelPath(it->second)) places.programs_.push_back({it->second, owner});
    }
  }
  return places;
}

std::wstring PanelPlaces::BootEntryOwner(int number) const {
  auto it = bootOwners_.find(number);
  return it == bootOwners_.end() ? L"" : it->second;
}

const PanelPlaces::Program* PanelPlaces::ProgramAt(const std::wstring& path) const {
  // Exact match without case; when two entries share a path, the one added first is returned.
  for (const Program& program : programs_)
    if (OrvaUtils::EqualsNoCase(program.path, path)) return &program;
  return nullptr;
}

void PanelPlaces::AddClaimedFolder(const std::wstring& folder, const std::wstring& owner) {
  auto it = names_.find(owner);
  // Folders added here are never treated as manager folders, and unlike Find the segment count is
  // not checked.
  if (it == names_.end() || it->second.empty() || !IsPlainPanelPath(folder)) return;  // no programs of its own
  folders_.push_back({folder, owner, false});
  for (const std::wstring& name : it->second) programs_.push_back({folder + L"\\" + name, owner});
}

}  // namespace repository
