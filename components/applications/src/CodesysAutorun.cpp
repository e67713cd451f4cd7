/*
 * Finds, removes and writes the start-up entry that launches the CoDeSys runtime: on ARM a pair of
 * boot-launch values under the init key, on X86 a shortcut in the start-up folder. Each
 * constructor builds its platform's installation object and then scans for an existing entry,
 * filling command_ and entryName_, which IsPresent, Remove and GetEntryName read afterwards.
 * Install adds its own entry without touching the one found, so a caller replacing the entry calls
 * Remove first. CreateCodesysAutorun picks X86 for kind 1 and ARM for kind 2, and throws for any
 * other kind.
 */
#include "applications/CodesysAutorun.h"

#include <memory>
#include <vector>

#include "HmiNames.h"
#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/StringUtils.h"
#include "Support.h"
#include "ce/shell.h"
#include "repository/PanelPlaces.h"

namespace repository {

using namespace applications;
namespace reg = OrvaUtils::Registry;

namespace {

const std::vector<std::uint8_t> kDependsOnShell = {0x32, 0x00};
const wchar_t* const kStartUpFolder = L"\\Windows\\StartUp";
const wchar_t* const kShortcut = L"\\Windows\\StartUp\\CoDeSys3.lnk";
constexpr int kShortcutChars = 260;

// A folder as a caller may hand it over, in double quotes or not.
std::wstring Unquoted(const std::wstring& text) {
  // Strips at most one quote at each end: a folder given in quotes comes back without them, one
  // without quotes comes back unchanged, and an empty text or a lone quote yields an empty string.
  std::wstring out = text;
  if (!out.empty() && out.front() == L'"') out.erase(0, 1);
  if (!out.empty() && out.back() == L'"') out.pop_back();
  return out;
}

}  // namespace

// Remove clears command_ but keeps entryName_, so after a removal IsPresent is false while
// GetEntryName still returns the removed entry.
bool ICodesysAutorun::IsPresent() const { return !command_.empty(); }
std::wstring ICodesysAutorun::GetCommand() const { return command_; }
std::wstring ICodesysAutorun::GetEntryName() const { return entryName_; }

// ---- ARM: boot-launch values -------------------------------------------------------------------

CodesysAutorunARM::CodesysAutorunARM() {
  installation_ = std::make_unique<CodesysInstallationARM>();
  FindEntry();
}

void CodesysAutorunARM::FindEntry() {
  reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, kInitKey);  // opened, not created
  reg::ValueNameEnumerator names(init);
  while (names.HasNext()) {
    const std::wstring name = names.Next();
    // An entry the boot starts (any letter case, two digits), as every part of the system reads them.
    const std::optional<BootEntryName> entry = ParseBootEntryName(name);
    // Depend values and names that are not boot entries are skipped, so only launch values are
    // read as commands.
    if (!entry || entry->value != BootValue::kLaunch) continue;
    std::wstring command;
    try {
      reg::GetString(init, name, command);
    } catch (const OrvaUtils::Exception&) {
      continue;  // a launch value that is not text starts nothing of ours
    }
    // Only the file name of the program is compared, without regard to letter case, so an entry
    // pointing into any folder matches; the first match in enumeration order wins.
    const std::wstring program = ProgramOfCommand(command);
    if (installation_->IsMainExe(program) || installation_->IsLauncherExe(program)) {
      command_ = program;
      entryName_ = name;
      return;
    }
  }
}

void CodesysAutorunARM::Remove() {
  if (!IsPresent()) return;
  command_.clear();
  reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, kInitKey);
  reg::DeleteValue(init, entryName_);
  // The depend value shares the launch value's number; the parse always succeeds here because
  // entryName_ is only ever set from a name that FindEntry parsed.
  const std::wstring depend = BootEntryValueName(BootValue::kDepend, ParseBootEntryName(entryName_)->number);
  // A launch value may have no depend value, so it is deleted only when present.
  if (reg::ValueExists(ce::HKEY_LOCAL_MACHINE, kInitKey, depend)) reg::DeleteValue(init, depend);
}

std::wstring CodesysAutorunARM::CommandFor(const std::wstring& folder) const {
  const std::wstring launcher = Combine(folder, installation_->GetLauncherExeName());
  // The launcher is preferred: a folder holding it gets the launcher path, otherwise the main exe
  // in that folder.
  return Fs().FileExists(launcher) ? launcher : Combine(folder, installation_->GetMainExeName());
}

void CodesysAutorunARM::Install(const std::wstring& folder) {
  reg::KeyHandle init(ce::HKEY_LOCAL_MACHINE, kInitKey);  // opened, not created
  // The new values always use kCodesysBootEntry's number, whatever number the removed entry had.
  reg::SetString(init, BootEntryValueName(BootValue::kLaunch, kCodesysBootEntry), CommandFor(folder));
  reg::SetBinary(init, BootEntryValueName(BootValue::kDepend, kCodesysBootEntry), kDependsOnShell);
}

// ---- X86: a start-up shortcut ------------------------------------------------------------------

CodesysAutorunX86::CodesysAutorunX86() {
  installation_ = std::make_unique<CodesysInstallationX86>();
  FindShortcut();
}

void CodesysAutorunX86::FindShortcut() {
  // Without the start-up folder no shortcut is found and command_ stays empty.
  if (!Fs().DirectoryExists(kStartUpFolder)) return;
  std::unique_ptr<OrvaUtils::IO::DirectoryIterator> it;
  Fs().CreateDirectoryIterator(it, kStartUpFolder, L"*");
  while (it && it->HasNext()) {
    const std::wstring path = Combine(kStartUpFolder, it->Next().name);
    wchar_t target[kShortcutChars] = {};
    // Files whose target cannot be read, such as non-shortcuts matched by "*", are skipped.
    if (!ce::SHGetShortcutTarget(path.c_str(), target, kShortcutChars)) continue;
    // The shortcut's command holds the program in double quotes, maybe with arguments.
    const std::wstring program = ProgramOfCommand(target);
    // Only the main exe counts, since the X86 layout has no launcher.
    if (installation_->IsMainExe(program)) {
      command_ = program;
      entryName_ = path;
      return;
    }
  }
}

void CodesysAutorunX86::Remove() {
  if (!IsPresent()) return;
  command_.clear();
  Fs().Delete(entryName_);
}

void CodesysAutorunX86::Install(const std::wstring& folder) {
  // One pair of quotes around the whole program path, however the folder came.
  const std::wstring target = Combine(Unquoted(folder), installation_->GetMainExeName());
  // The shortcut is written at the fixed path, not at the one the scan found, and a failed write
  // throws.
  if (!Fs().DirectoryExists(kStartUpFolder)) Fs().CreateDirectories(kStartUpFolder);
  if (!Fs().CreateShortcut(kShortcut, target, L""))
    throw CoDeSysException(L"Cannot write the start-up shortcut " + std::wstring(kShortcut));
}

std::unique_ptr<ICodesysAutorun> CreateCodesysAutorun(int platformKind) {
  if (platformKind == 1) return std::make_unique<CodesysAutorunX86>();
  if (platformKind == 2) return std::make_unique<CodesysAutorunARM>();
  throw CoDeSysException(L"Platform not supported");
}

}  // namespace repository
