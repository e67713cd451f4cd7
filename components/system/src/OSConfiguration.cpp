/*
 * Backs up and restores chosen registry values and keys of the panel's operating system
 * configuration, one component per area: time, TCP/IP, serial ports, printers, locale, general
 * settings, fonts and display. Each component's Backup copies its values into the
 * ComponentRegistry when they are present. Its DeclareKeys names the same places with full paths
 * for the restore area. The shared base checks the component version and calls each component's
 * CheckPlatform before declaring or restoring. A restore then writes back all stored registry
 * content and asks for a reboot. Fonts and display override Restore: fonts removes keys that were
 * absent at backup, and display can leave out the backlight.
 */
#include "system/OSConfiguration.h"

#include <vector>

#include "OrvaUtils/KeyHandle.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "RegistrySupport.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentHelpers.h"
#include "repository/ComponentRegistry.h"
#include "repository/ComponentXml.h"

namespace repository {

using system::CopyKeyIfPresent;
using system::CopyValueIfPresent;

namespace {

// Most settings live under the local machine root; locale and backlight live under the current
// user root.
const ce::HKEY kConfigLm = ce::HKEY_LOCAL_MACHINE;
const ce::HKEY kCu = ce::HKEY_CURRENT_USER;

// Lm and Cu give the full paths that area declarations need; the Copy helpers take root and path
// apart.
std::wstring Lm(const std::wstring& path) { return system::FullPath(kConfigLm, path); }
std::wstring Cu(const std::wstring& path) { return system::FullPath(kCu, path); }

template <typename E>
void Raise(const wchar_t* message) {
  throw E(message);
}

}  // namespace

// ---- common ----------------------------------------------------------------------------------

OSConfigurationComponent::OSConfigurationComponent(const wchar_t* name, const wchar_t* describedName,
                                                   ComponentRepository& repository)
    : ComponentCommon(name, kVersion), repository_(&repository), describedName_(describedName) {}

// Only the version is checked, so a description never depends on the platform.
void OSConfigurationComponent::Describe(ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  displayName_ = describedName_;
}

// Version and platform are checked before any key is declared, so a mismatch declares nothing.
void OSConfigurationComponent::DeclareArea(ComponentArea& area, ComponentFiles&, ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CheckPlatform(xml);
  DeclareKeys(area);
}

// Everything stored is restored without filtering, and a reboot is always requested.
void OSConfigurationComponent::Restore(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CheckPlatform(xml);
  registry.RestoreAll();
  repository_->RequireReboot();
}

// Accepts stored platforms 1 and 2 only. Raise throws, so no further check follows it.
void OSConfigurationComponent::CheckCePlatform(ComponentXml& xml, void (*raise)(const wchar_t*)) {
  const int stored = xml.GetPlatform();
  if (stored != 1 && stored != 2) raise(L"Platform not supported");
}

// ---- time ------------------------------------------------------------------------------------

OSConfigurationTime::OSConfigurationTime(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationTime", L"Time configuration", repository) {}

// Each value is copied only when present, so a panel lacking one stores nothing for it.
void OSConfigurationTime::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  CopyValueIfPresent(registry, kConfigLm, L"Software\\Microsoft\\Clock", L"AutoDST");
  CopyValueIfPresent(registry, kConfigLm, L"Time", L"TimeZoneInformation");
  CopyValueIfPresent(registry, kConfigLm, L"Services\\TIMESVC", L"AutoUpdate");
}

void OSConfigurationTime::CheckPlatform(ComponentXml& xml) {
  CheckCePlatform(xml, &Raise<OSConfigurationTimeException>);
}

void OSConfigurationTime::DeclareKeys(ComponentArea& area) const {
  area.Value(Lm(L"Software\\Microsoft\\Clock"), L"AutoDST")
      .Value(Lm(L"Time"), L"TimeZoneInformation")
      .Value(Lm(L"Services\\TIMESVC"), L"AutoUpdate");
}

// ---- TCP/IP ----------------------------------------------------------------------------------

namespace {
// The same seven value names are used for every adapter, both at backup and in the declaration.
const wchar_t* const kTcpIpValues[] = {L"EnableDHCP",           L"IpAddress",      L"Subnetmask", L"AdditionalIpAddress",
                                       L"AdditionalSubnetmask", L"DefaultGateway", L"DNS"};
}  // namespace

OSConfigurationTCPIP::OSConfigurationTCPIP(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationTCPIP", L"TCP/IP configuration", repository) {}

void OSConfigurationTCPIP::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  std::vector<std::wstring> adapters;
  // A failed adapter query discards any partial list, so no TCP/IP value is stored.
  if (OrvaUtils::GetAdapterNames(adapters) < 0) adapters.clear();  // no adapter list: nothing stored
  // Each adapter's key is Comm\<adapter>\Parms\TcpIp under the local machine root.
  for (const std::wstring& adapter : adapters) {
    const std::wstring key = L"Comm\\" + adapter + L"\\Parms\\TcpIp";
    for (const wchar_t* value : kTcpIpValues) CopyValueIfPresent(registry, kConfigLm, key, value);
  }
}

void OSConfigurationTCPIP::CheckPlatform(ComponentXml& xml) { ComponentHelpers::CheckSamePlatform(xml); }

// The adapters of the panel that made the repository may be named otherwise than this panel's, and
// an adapter's name may hold a backslash ("ETH\\DM9CE1").
void OSConfigurationTCPIP::DeclareKeys(ComponentArea& area) const {
  // One pattern per value covers every adapter's key, whatever the adapters are named.
  for (const wchar_t* value : kTcpIpValues) area.Value(Lm(L"Comm\\**\\Parms\\TcpIp"), value);
}

// ---- serial ports ----------------------------------------------------------------------------

OSConfigurationSerialPort::OSConfigurationSerialPort(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationSerialPort", L"Serial ports configuration", repository) {}

// Offered only on panel kind 2.
bool OSConfigurationSerialPort::IsAvailable() { return system::PanelKind() == 2; }

bool OSConfigurationSerialPort::IsComPortName(const std::wstring& name) {
  // Exactly five characters: "COM", any one character, then a colon. For example, "COM1:" matches,
  // while "COM10:" has six characters and does not.
  return name.size() == 5 && name.compare(0, 3, L"COM") == 0 && name[4] == L':';
}

void OSConfigurationSerialPort::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  // The driver keys of the loaded COM drivers, as their instances under "Drivers\Active" name them.
  std::vector<std::wstring> driverKeys;
  // Without "Drivers\Active" no driver key is found, and nothing is stored.
  if (OrvaUtils::Registry::KeyExists(kConfigLm, L"Drivers\\Active")) {
    OrvaUtils::Registry::KeyHandle active(kConfigLm, L"Drivers\\Active");
    std::vector<std::wstring> instances;
    // The instance names are gathered first, and each one is opened afterwards.
    for (OrvaUtils::Registry::SubKeyEnumerator e(active); e.HasNext();) instances.push_back(e.Next());
    for (const std::wstring& instance : instances) {
      ce::HKEY key = nullptr;
      // An instance that cannot be opened is skipped. UniqueKey closes each opened key at the end
      // of the loop pass.
      if (ce::RegOpenKeyExW(active, instance.c_str(), 0, 0, &key) != ce::ERROR_SUCCESS) continue;
      ce::UniqueKey owner(key);
      std::wstring name, driverKey;
      // Both Name and Key must be readable, and Name must be a COM port name. The Key value names
      // the driver's key below the local machine root.
      const bool port = system::ReadSz(key, L"Name", name) && IsComPortName(name) &&
                        system::ReadSz(key, L"Key", driverKey);
      if (port) driverKeys.push_back(driverKey);
    }
  }
  // Only each port driver's "Type" value is stored.
  for (const std::wstring& driverKey : driverKeys) CopyValueIfPresent(registry, kConfigLm, driverKey, L"Type");
}

void OSConfigurationSerialPort::CheckPlatform(ComponentXml& xml) { ComponentHelpers::CheckSamePlatform(xml); }

// The ports' driver keys lie below "Drivers"; those of the panel that made the repository need not be
// this panel's.
void OSConfigurationSerialPort::DeclareKeys(ComponentArea& area) const {
  // Any "Type" value below "Drivers" may be restored, because the stored driver keys can differ
  // from this panel's.
  area.ValueBelow(Lm(L"Drivers"), L"Type");
}

// ---- printers --------------------------------------------------------------------------------

OSConfigurationPrinters::OSConfigurationPrinters(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationPrinters", L"Printers configuration", repository) {}

void OSConfigurationPrinters::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  // The whole "Printers" key is copied with its content.
  CopyKeyIfPresent(registry, kConfigLm, L"Printers");
}

void OSConfigurationPrinters::CheckPlatform(ComponentXml& xml) {
  CheckCePlatform(xml, &Raise<OSConfigurationPrintersException>);
}

void OSConfigurationPrinters::DeclareKeys(ComponentArea& area) const { area.Key(Lm(L"Printers")); }

// ---- locale ----------------------------------------------------------------------------------

OSConfigurationLocale::OSConfigurationLocale(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationLocale", L"Locale configuration", repository) {}

void OSConfigurationLocale::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  // The locale comes from the current user's "Control Panel\International" key.
  CopyKeyIfPresent(registry, kCu, L"Control Panel\\International");
}

void OSConfigurationLocale::CheckPlatform(ComponentXml& xml) {
  CheckCePlatform(xml, &Raise<OSConfigurationLocaleException>);
}

void OSConfigurationLocale::DeclareKeys(ComponentArea& area) const { area.Key(Cu(L"Control Panel\\International")); }

// ---- general ---------------------------------------------------------------------------------

namespace {
const wchar_t* const kMetrics[] = {L"cxHScr", L"cyHScr", L"cxVScr", L"cyVScr"};
}  // namespace

OSConfigurationGeneral::OSConfigurationGeneral(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationGeneral", L"General OS configuration", repository) {}

void OSConfigurationGeneral::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  CopyValueIfPresent(registry, kConfigLm, L"Ident", L"Name");
  CopyValueIfPresent(registry, kConfigLm, L"Ident", L"Desc");
  // The four screen metrics are copied from "SYSTEM\GWE" next to the panel's name and description.
  for (const wchar_t* metric : kMetrics) CopyValueIfPresent(registry, kConfigLm, L"SYSTEM\\GWE", metric);
}

void OSConfigurationGeneral::CheckPlatform(ComponentXml& xml) { ComponentHelpers::CheckSamePlatform(xml); }

void OSConfigurationGeneral::DeclareKeys(ComponentArea& area) const {
  area.Value(Lm(L"Ident"), L"Name").Value(Lm(L"Ident"), L"Desc");
  for (const wchar_t* metric : kMetrics) area.Value(Lm(L"SYSTEM\\GWE"), metric);
}

// ---- fonts -----------------------------------------------------------------------------------

namespace {
const wchar_t* const kClearType = L"System\\GDI\\ClearType";
const wchar_t* const kClearTypeSettings = L"System\\GDI\\ClearTypeSettings";
const wchar_t* const kFontSmoothing = L"System\\GDI\\Fontsmoothing";

void DeleteKeyIfPresent(const wchar_t* path) {
  // The existence test keeps a missing key from making the deletion fail.
  if (OrvaUtils::Registry::KeyExists(kConfigLm, path)) OrvaUtils::Registry::DeleteKeyTree(kConfigLm, path);  // with everything below it
}
}  // namespace

OSConfigurationFonts::OSConfigurationFonts(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationFonts", L"Fonts configuration", repository) {}

void OSConfigurationFonts::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  // The presence of each key is recorded at backup, so a restore can remove keys this panel should
  // not have.
  clearType_ = OrvaUtils::Registry::KeyExists(kConfigLm, kClearType);
  fontSmoothing_ = OrvaUtils::Registry::KeyExists(kConfigLm, kFontSmoothing);
  if (clearType_) {
    // The key itself is added even when it holds nothing, so it is recreated on restore. Its
    // settings key is copied only alongside it.
    registry.AddKey(system::FullPath(kConfigLm, kClearType));
    CopyKeyIfPresent(registry, kConfigLm, kClearTypeSettings);
  }
  if (fontSmoothing_) {
    registry.AddKey(system::FullPath(kConfigLm, kFontSmoothing));
    CopyValueIfPresent(registry, kConfigLm, L"System\\GDI", L"ForceGRAY16");
    CopyValueIfPresent(registry, kConfigLm, L"System\\GDI", L"ExpensiveAntialias");
  }
  // Both flags are always written, and ReadFlags requires both.
  SetBoolParameter(xml, "FontSmoothing", fontSmoothing_);
  SetBoolParameter(xml, "ClearType", clearType_);
}

// Either flag missing from the record fails with its own message.
void OSConfigurationFonts::ReadFlags(ComponentXml& xml) {
  if (!TryGetBoolParameter(xml, "FontSmoothing", fontSmoothing_))
    throw OSConfigurationFontsException(L"Missing FontSmoothing parameter");
  if (!TryGetBoolParameter(xml, "ClearType", clearType_))
    throw OSConfigurationFontsException(L"Missing ClearType parameter");
}

void OSConfigurationFonts::DeclareArea(ComponentArea& area, ComponentFiles& files, ComponentXml& xml) {
  // The flags are read after the base checks, so a record without them fails already at
  // declaration.
  OSConfigurationComponent::DeclareArea(area, files, xml);
  ReadFlags(xml);
}

// All three keys and both values are declared whatever the flags say, because a restore may delete
// or write any of them.
void OSConfigurationFonts::DeclareKeys(ComponentArea& area) const {
  area.Key(Lm(kClearType)).Key(Lm(kClearTypeSettings)).Key(Lm(kFontSmoothing));
  area.Value(Lm(L"System\\GDI"), L"ForceGRAY16").Value(Lm(L"System\\GDI"), L"ExpensiveAntialias");
}

void OSConfigurationFonts::Restore(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CheckPlatform(xml);
  ReadFlags(xml);
  // Keys that were absent at backup are deleted before the stored content is written.
  // ClearTypeSettings goes together with ClearType.
  if (!fontSmoothing_) DeleteKeyIfPresent(kFontSmoothing);
  if (!clearType_) {
    DeleteKeyIfPresent(kClearType);
    DeleteKeyIfPresent(kClearTypeSettings);
  }
  registry.RestoreAll();
  repository_->RequireReboot();
}

void OSConfigurationFonts::CheckPlatform(ComponentXml& xml) { ComponentHelpers::CheckSamePlatform(xml); }

// ---- display ---------------------------------------------------------------------------------

OSConfigurationDisplay::OSConfigurationDisplay(ComponentRepository& repository)
    : OSConfigurationComponent(L"OSConfigurationDisplay", L"Display configuration", repository) {}

void OSConfigurationDisplay::Backup(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  xml.SetComponentVersion(kVersion);
  CopyValueIfPresent(registry, kConfigLm, L"SYSTEM\\GDI\\Rotation", L"Angle");
  CopyKeyIfPresent(registry, kCu, L"ControlPanel\\BackLight");
  CopyValueIfPresent(registry, kConfigLm, L"Drivers\\Display\\DDIPU", L"Bpp");
  CopyValueIfPresent(registry, kConfigLm, L"Drivers\\Display\\DDIPU", L"VideoBpp");
  CopyValueIfPresent(registry, kConfigLm, L"Drivers\\BuiltIn\\Touch", L"PenUpReads");
}

void OSConfigurationDisplay::Restore(ComponentRegistry& registry, ComponentFiles&, ComponentXml& xml) {
  ComponentHelpers::CheckMinimumComponentVersion(xml, kVersion);
  CheckPlatform(xml);
  // On another machine the backlight key is left out, so the panel keeps its own backlight.
  if (!xml.IsSameMachine()) registry.AddToBlackList(system::FullPath(kCu, L"ControlPanel"), L"BackLight");
  // Everything stored is restored except entries put on the blacklist.
  registry.RestoreAllButBlackList();
  repository_->RequireReboot();
}

void OSConfigurationDisplay::CheckPlatform(ComponentXml& xml) { ComponentHelpers::CheckSamePlatform(xml); }

// The backlight key is declared even though a restore may leave it out.
void OSConfigurationDisplay::DeclareKeys(ComponentArea& area) const {
  area.Value(Lm(L"SYSTEM\\GDI\\Rotation"), L"Angle").Key(Cu(L"ControlPanel\\BackLight"));
  area.Value(Lm(L"Drivers\\Display\\DDIPU"), L"Bpp").Value(Lm(L"Drivers\\Display\\DDIPU"), L"VideoBpp");
  area.Value(Lm(L"Drivers\\BuiltIn\\Touch"), L"PenUpReads");
}

}  // namespace repository
