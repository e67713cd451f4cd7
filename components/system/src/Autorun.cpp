#include "system/Autorun.h"

#include <algorithm>
#include <cstdio>

#include "OrvaUtils/KeyHandle.h"
#include "RegistrySupport.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"
#include "repository/PanelPlaces.h"

namespace repository {

namespace {

const ce::HKEY kLm = ce::HKEY_LOCAL_MACHINE;
const wchar_t* const kInit = kBootEntriesKey;
const wchar_t* const kInitPath = kBootEntriesKeyPath;

std::wstring LaunchName(int number) { return BootEntryValueName(BootValue::kLaunch, number); }
std::wstring DependName(int number) { return BootEntryValueName(BootValue::kDepend, number); }

bool Contains(const std::wstring& command, const std::vector<std::wstring>& programs) {
  for (const std::wstring& program : programs)
    if (command.find(program) != std::wstring::npos) return true;
  return false;
}

// Launch numbers of one pass over HKLM "init", split by whether the command names a listed program.
// Non-text launch values never match. The entries are those the boot starts, in any letter case.
struct Selection {
  std::vector<int> matching;
  std::vector<int> notMatching;
};

Selection Select(const std::vector<std::wstring>& programs) {
  Selection selection;
  OrvaUtils::Registry::KeyHandle init(kLm, kInit);
  std::vector<std::wstring> names;
  for (OrvaUtils::Registry::ValueNameEnumerator e(init); e.HasNext();) names.push_back(e.Next());
  for (const std::wstring& name : names) {
    const std::optional<BootEntryName> entry = ParseBootEntryName(name);
    if (!entry || entry->value != BootValue::kLaunch) continue;
    system::RawValue raw;
    const bool matches = system::ReadRaw(init, name, raw) && raw.type == ce::REG_SZ &&
                         Contains(system::SzText(raw), programs);
    (matches ? selection.matching : selection.notMatching).push_back(entry->number);
  }
  return selection;
}

// Removes "LaunchNN" and, when present, "DependNN", as the boot reads them (any letter case).
void DeleteEntries(const std::vector<int>& numbers) {
  if (numbers.empty()) return;
  OrvaUtils::Registry::KeyHandle init(kLm, kInit);
  std::vector<std::wstring> names;
  for (OrvaUtils::Registry::ValueNameEnumerator e(init); e.HasNext();) names.push_back(e.Next());
  for (const std::wstring& name : names) {
    const std::optional<BootEntryName> entry = ParseBootEntryName(name);
    if (entry && std::find(numbers.begin(), numbers.end(), entry->number) != numbers.end())
      OrvaUtils::Registry::DeleteValue(init, name);
  }
}

void AddPrograms(BackupHelper& helper, const std::vector<std::wstring>& names, bool included) {
  for (const std::wstring& name : names)
    included ? helper.AddIncludedProgram(name) : helper.AddExcludedProgram(name);
}

}  // namespace

const std::vector<std::wstring>& AutorunIncludedPrograms() {
  static const std::vector<std::wstring> names = {
      L"TessarynRuntimeCE.exe", L"TessarynRouterHelper.exe", L"VELMARISconnectRuntimeCE.exe",
      L"Ferrydock.exe",         L"CastrelHMICE.exe",         L"VELMARISstudioHMICE.exe",
      L"CodesysSpWinCE.exe",    L"CoDeSysControlWinCE70.exe", L"Runlatch.exe"};
  return names;
}

const std::vector<std::wstring>& AutorunExcludedPrograms() {
  static const std::vector<std::wstring> names = {L"ORVAVestrumHelper.exe", L"VestrumHelper.exe",
                                                  L"VestrumStart.exe"};
  return names;
}

// ---- backup helper ---------------------------------------------------------------------------

BackupHelperARM::BackupHelperARM(ComponentRegistry& registry, std::uint32_t mode)
    : registry_(registry), mode_(mode) {}

void BackupHelperARM::Copy(const std::vector<int>& numbers) {
  for (int number : numbers) {
    registry_.AddValue(kInitPath, LaunchName(number));
    const std::wstring depend = DependName(number);
    if (OrvaUtils::Registry::ValueExists(kLm, kInit, depend)) registry_.AddValue(kInitPath, depend);
  }
}

void BackupHelperARM::BackupIncluded() { Copy(Select(included_).matching); }

void BackupHelperARM::BackupAllButExcluded() { Copy(Select(excluded_).notMatching); }

void BackupHelperARM::Restore() {
  // The manager's own entries are kept aside whatever the stored version, so that a stored entry of
  // the same number (another panel's program at 61, say) cannot replace the helper's autorun or hang
  // a dependency on it; so are the entries whose stored values the restore keeps aside (another
  // component's, not named as it has them): the panel keeps its own. The oldest format deletes none
  // of the panel's entries.
  struct Kept {
    int number;
    system::RawValue launch;
    std::optional<system::RawValue> depend;
  };
  Selection selection = Select(excluded_);
  std::vector<int> keptAside;
  for (const auto& [key, name] : registry_.KeptAside())
    if (const std::optional<BootEntryName> entry = ParseBootEntryName(name)) keptAside.push_back(entry->number);
  std::erase_if(selection.notMatching, [&](int number) {
    return std::find(keptAside.begin(), keptAside.end(), number) != keptAside.end();
  });
  std::vector<Kept> kept;
  {
    OrvaUtils::Registry::KeyHandle init(kLm, kInit);
    for (int number : selection.matching) {
      Kept entry{number, {}, std::nullopt};
      if (!system::ReadRaw(init, LaunchName(number), entry.launch)) continue;
      system::RawValue depend;
      if (system::ReadRaw(init, DependName(number), depend)) entry.depend = std::move(depend);
      kept.push_back(std::move(entry));
    }
  }
  if (mode_ != 1) DeleteEntries(selection.notMatching);
  registry_.RestoreAll();

  OrvaUtils::Registry::KeyHandle init(kLm, kInit);
  auto writeBack = [&](const std::wstring& name, const system::RawValue& raw) {
    if (raw.type == ce::REG_SZ)
      OrvaUtils::Registry::SetString(init, name, system::SzText(raw));
    else if (raw.type == ce::REG_BINARY)
      OrvaUtils::Registry::SetBinary(init, name, raw.bytes);
    else
      throw OSConfigurationAutorunException(L"Unexpected value type in init key");
  };
  for (const Kept& entry : kept) {
    const std::wstring launch = LaunchName(entry.number);
    const std::wstring depend = DependName(entry.number);
    writeBack(launch, entry.launch);
    if (entry.depend) {
      writeBack(depend, *entry.depend);
    } else if (OrvaUtils::Registry::ValueExists(kLm, kInit, depend)) {
      OrvaUtils::Registry::DeleteValue(init, depend);
    }
    system::Log(2, L"Autorun;kept own entry " + launch);
  }
}

std::unique_ptr<BackupHelper> CreateBackupHelper(ComponentRegistry& registry, ComponentFiles&, std::uint32_t mode) {
  return std::make_unique<BackupHelperARM>(registry, mode);
}

// ---- component -------------------------------------------------------------------------------

OSConfigurationAutorun::OSConfigurationAutorun(ComponentRepository& repository)
    : ComponentCommon(L"OSConfigurationAutorun", kVersion), repository_(&repository) {}

void OSConfigurationAutorun::WriteVersions(ComponentXml& xml) {
  xml.SetComponentVersion(componentVersion_);
  if (componentVersion_ >= 3) xml.SetMinimumComponentVersion(3);
}

// The stored minimum is compared with what this program can restore, not with the stored version:
// a repository from a newer format must be refused here even though it would accept itself.
void OSConfigurationAutorun::CheckRestorable(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  ComponentHelpers::CheckSamePlatform(xml);
}

void OSConfigurationAutorun::Backup(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  WriteVersions(xml);
  auto helper = CreateBackupHelper(registry, files, componentVersion_);
  AddPrograms(*helper, AutorunIncludedPrograms(), true);
  helper->BackupIncluded();
}

void OSConfigurationAutorun::BackupForClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  WriteVersions(xml);
  auto helper = CreateBackupHelper(registry, files, componentVersion_);
  AddPrograms(*helper, AutorunExcludedPrograms(), false);
  helper->BackupAllButExcluded();
}

void OSConfigurationAutorun::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  displayName_ = L"Autorun configuration";
}

void OSConfigurationAutorun::DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml& xml) {
  CheckRestorable(xml);
  // The entries of other components' numbers are theirs, written only as their owner has them; the
  // manager's are kept aside whatever the stored version.
  area.CarriesOthersBootEntries();
  if (area.ForClone()) {
    // Every entry of the cloned panel.
    area.BootEntry(ComponentArea::kAnyBootEntry, {});
    return;
  }
  // The entries its backup takes: those starting one of the runtimes, where it is installed.
  std::vector<std::wstring> programs;
  for (const std::wstring& name : AutorunIncludedPrograms()) programs.insert(programs.end(), {name, L"*\\" + name});
  area.BootEntry(ComponentArea::kAnyBootEntry, programs).BootEntriesNameInstalledPrograms();
}

void OSConfigurationAutorun::Restore(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  CheckRestorable(xml);
  registry.RestoreAll();
}

void OSConfigurationAutorun::RestoreFromClone(ComponentRegistry& registry, ComponentFiles& files, ComponentXml& xml) {
  CheckRestorable(xml);
  auto helper = CreateBackupHelper(registry, files, componentVersion_);
  AddPrograms(*helper, AutorunExcludedPrograms(), false);
  helper->Restore();
}

}  // namespace repository
