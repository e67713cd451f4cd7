/*
 * Holds one flag per component row, ticked by default except the custom registry keys, together
 * with the table entries and a name index into them. The backup and restore dialogs share this
 * table. The brand names are process-wide. The OS configuration, clone and features lists are
 * built once on first use.
 */
#include "ComponentsDlgCommon.h"

namespace {

struct Row {
  const wchar_t* name;
  int boxId;
  bool grouped;
  bool ticked;
  const wchar_t* label;  // null: a brand display name
};

// The row order fixes the index of each flag in flags_ and table_.
const Row kRows[] = {
    {L"OSConfigurationAutorun", box::kAutorun, true, true, L"Applications autorun settings"},
    {L"OSConfigurationDisplay", box::kDisplay, true, true, L"Display (rotation, backlight, color depth, touch settings)"},
    {L"OSConfigurationGeneral", box::kGeneral, true, true, L"General (device name, description)"},
    {L"OSConfigurationLocale", box::kLocale, true, true, L"Locale (date, time, currency appearance)"},
    {L"OSConfigurationNetworkAdapters", box::kNetworkAdapters, true, true,
     L"Network (IP addresses and network adapter settings)"},
    {L"OSConfigurationPrinters", box::kPrinters, true, true, L"Printers (drivers, ports)"},
    {L"OSConfigurationSerialPort", box::kSerialPort, true, true, L"Serial port configuration"},
    {L"OSConfigurationTime", box::kTime, true, true, L"System Time (daylight saving and timezone settings)"},
    {L"OSConfigurationFonts", box::kFonts, true, true, L"Font settings (smoothing and anti aliasing)"},
    {L"CastrelHMI", box::kHmi, true, true, L"Application files"},
    {L"CastrelHMIProjects", box::kHmiProjects, true, true, L"Projects"},
    {L"TessarynRuntime", box::kTessaryn, false, true, nullptr},
    {L"WinCEOSImage", box::kOsImage, false, true, L"Operating system image"},
    {L"MPIServer", box::kMpiServer, false, true, L"MPI Server"},
    {L"CoDeSys", box::kCodesys, false, true, nullptr},
    {L"CustomRegistryKeys", box::kCustomRegistryKeys, false, false, L"Custom registry keys"},
};
// Adding a row without raising kComponentCount, or the reverse, fails to compile.
static_assert(std::size(kRows) == ComponentsDlgCommon::kComponentCount);

// This order, with Fonts third, differs from kRows; it sets the order of the lists built below.
const wchar_t* const kOsConfiguration[] = {
    L"OSConfigurationAutorun",         L"OSConfigurationDisplay",  L"OSConfigurationFonts",
    L"OSConfigurationGeneral",         L"OSConfigurationLocale",   L"OSConfigurationNetworkAdapters",
    L"OSConfigurationPrinters",        L"OSConfigurationSerialPort", L"OSConfigurationTime"};

}  // namespace

BrandDisplayNames& GetBrandDisplayNames() {
  // A single instance shared by every dialog; SetBrandDisplayNames replaces it by copy.
  static BrandDisplayNames names;
  return names;
}

void SetBrandDisplayNames(const BrandDisplayNames& names) { GetBrandDisplayNames() = names; }

ComponentsDlgCommon::ComponentsDlgCommon() {
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    flags_[i] = kRows[i].ticked;
    // Each entry points into this object's own flags_, so a copy of the object would still point
    // at the original's flags.
    table_.push_back(Entry{kRows[i].name, &flags_[i], kRows[i].boxId, kRows[i].grouped});
    byName_[kRows[i].name] = i;
  }
}

const ComponentsDlgCommon::Entry* ComponentsDlgCommon::FindFlag(const std::wstring& name) const {
  auto it = byName_.find(name);
  // Unknown names give null, which callers such as SetComponentTicked take as nothing to do.
  return it == byName_.end() ? nullptr : &table_[it->second];
}

const ComponentsDlgCommon::Entry* ComponentsDlgCommon::FindBox(int boxId) const {
  for (const auto& entry : table_)
    if (entry.boxId == boxId) return &entry;
  return nullptr;
}

const std::vector<std::wstring>& ComponentsDlgCommon::OsConfigurationList() {
  static const std::vector<std::wstring> list(std::begin(kOsConfiguration), std::end(kOsConfiguration));
  return list;
}

// Unlike the features list, the clone list leaves out MPIServer and ends with FileSystem, which
// has no row, so FindFlag answers null for it.
const std::vector<std::wstring>& ComponentsDlgCommon::CloneList() {
  static const std::vector<std::wstring> list = [] {
    std::vector<std::wstring> l{L"CoDeSys", L"CustomRegistryKeys"};
    l.insert(l.end(), std::begin(kOsConfiguration), std::end(kOsConfiguration));
    l.insert(l.end(), {L"CastrelHMI", L"CastrelHMIProjects", L"TessarynRuntime", L"WinCEOSImage", L"FileSystem"});
    return l;
  }();
  return list;
}

const std::vector<std::wstring>& ComponentsDlgCommon::FeaturesList() {
  static const std::vector<std::wstring> list = [] {
    std::vector<std::wstring> l{L"CoDeSys", L"CustomRegistryKeys", L"MPIServer"};
    l.insert(l.end(), std::begin(kOsConfiguration), std::end(kOsConfiguration));
    l.insert(l.end(), {L"CastrelHMI", L"CastrelHMIProjects", L"TessarynRuntime", L"WinCEOSImage"});
    return l;
  }();
  return list;
}

// Brand names come first for the HMI group, Tessaryn and Codesys. The OS group has a fixed text,
// and the other rows have their own labels. An unknown id gives an empty string.
std::wstring ComponentsDlgCommon::BoxLabel(int boxId) {
  const BrandDisplayNames& brand = GetBrandDisplayNames();
  if (boxId == box::kHmiGroup) return brand.hmi;
  if (boxId == box::kOsConfigurationGroup) return L"Operating system configuration";
  if (boxId == box::kTessaryn) return brand.tessaryn;
  if (boxId == box::kCodesys) return brand.codesys;
  for (const auto& row : kRows)
    if (row.boxId == boxId && row.label) return row.label;
  return L"";
}
