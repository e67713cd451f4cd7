#include "ComponentsDlgCommon.h"

namespace {

struct Row {
  const wchar_t* name;
  int boxId;
  bool grouped;
  bool ticked;
  const wchar_t* label;  // null: a brand display name
};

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
static_assert(std::size(kRows) == ComponentsDlgCommon::kComponentCount);

const wchar_t* const kOsConfiguration[] = {
    L"OSConfigurationAutorun",         L"OSConfigurationDisplay",  L"OSConfigurationFonts",
    L"OSConfigurationGeneral",         L"OSConfigurationLocale",   L"OSConfigurationNetworkAdapters",
    L"OSConfigurationPrinters",        L"OSConfigurationSerialPort", L"OSConfigurationTime"};

}  // namespace

BrandDisplayNames& GetBrandDisplayNames() {
  static BrandDisplayNames names;
  return names;
}

void SetBrandDisplayNames(const BrandDisplayNames& names) { GetBrandDisplayNames() = names; }

ComponentsDlgCommon::ComponentsDlgCommon() {
  for (std::size_t i = 0; i < kComponentCount; ++i) {
    flags_[i] = kRows[i].ticked;
    table_.push_back(Entry{kRows[i].name, &flags_[i], kRows[i].boxId, kRows[i].grouped});
    byName_[kRows[i].name] = i;
  }
}

const ComponentsDlgCommon::Entry* ComponentsDlgCommon::FindFlag(const std::wstring& name) const {
  auto it = byName_.find(name);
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

CComponentsPage::CComponentsPage(int templateId) : ce::Dialog(templateId) {
  AddGroup(box::kOsConfigurationGroup, OsConfigurationGroupState());
  for (int id : {box::kAutorun, box::kDisplay, box::kFonts, box::kGeneral, box::kLocale, box::kNetworkAdapters,
                 box::kPrinters, box::kSerialPort, box::kTime})
    AddItem(id, *FindBox(id)->flag);
  AddGroup(box::kHmiGroup, HmiGroupState());
  AddItem(box::kHmi, *FindBox(box::kHmi)->flag);
  AddItem(box::kHmiProjects, *FindBox(box::kHmiProjects)->flag);
}

bool CComponentsPage::Flag(const std::wstring& name) const {
  const Entry* entry = FindFlag(name);
  return entry && *entry->flag;
}

void CComponentsPage::DoDataExchange(bool save, int boxId) {
  for (const auto& entry : Table()) {
    if (boxId >= 0 && entry.boxId != boxId) continue;
    if (save) *entry.flag = ce::IsDlgButtonChecked(Handle(), entry.boxId) == ce::BST_CHECKED;
    else ce::CheckDlgButton(Handle(), entry.boxId, *entry.flag ? ce::BST_CHECKED : ce::BST_UNCHECKED);
  }
  for (const auto& group : Groups()) {
    if (boxId >= 0 && group.id != boxId) continue;
    if (save) *group.state = static_cast<int>(ce::IsDlgButtonChecked(Handle(), group.id));
    else ce::CheckDlgButton(Handle(), group.id, static_cast<ce::UINT>(*group.state));
  }
}

void CComponentsPage::SetComponentTicked(const std::wstring& name, bool ticked) {
  const Entry* entry = FindFlag(name);
  if (entry == nullptr) return;
  *entry->flag = ticked;
  if (entry->grouped) RefreshItem(entry->boxId);
  else DoDataExchange(false, entry->boxId);
}

void CComponentsPage::EnableComponent(const std::wstring& name, bool enable) {
  const Entry* entry = FindFlag(name);
  if (entry == nullptr) return;
  if (entry->grouped) {
    if (enable) EnableItem(entry->boxId);
    else DisableItem(entry->boxId);
  } else {
    ce::EnableWindow(Item(entry->boxId), enable ? ce::TRUE : ce::FALSE);
  }
}

void CComponentsPage::EnableComponentBoxes(bool enable) {
  for (const auto& entry : Table()) EnableComponent(entry.name, enable);
}

void CComponentsPage::ForceOsConfigurationGroup() {
  if (OsConfigurationGroupState() != 1) {
    OnGroupClicked(box::kOsConfigurationGroup);
    if (OsConfigurationGroupState() == 0) OnGroupClicked(box::kOsConfigurationGroup);
  }
}

void LayOutComponentList(ce::HWND clipping, ce::HWND components, ce::HWND scrollBar) {
  ce::SetWindowPos(clipping, nullptr, 0, 30, 0, 0, ce::SWP_NOSIZE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE);
  ce::SetWindowPos(components, nullptr, 0, 0, 0, 0, ce::SWP_NOSIZE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE);
  ce::ShowWindow(clipping, ce::SW_SHOW);
  ce::ShowWindow(components, ce::SW_SHOW);
  ce::RECT inner{}, clip{};
  ce::GetWindowRect(components, &inner);
  ce::GetClientRect(clipping, &clip);
  ce::SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = ce::SIF_RANGE | ce::SIF_PAGE | ce::SIF_POS | ce::SIF_DISABLENOSCROLL;
  info.nMin = 0;
  info.nMax = inner.bottom - inner.top;
  info.nPage = static_cast<ce::UINT>(clip.bottom - clip.top);
  info.nPos = 0;
  ce::SetScrollInfo(scrollBar, ce::SB_CTL, &info, ce::TRUE);
}

void ScrollComponentList(ce::HWND components, ce::HWND scrollBar, ce::WORD code, int position) {
  int pos = ce::GetScrollPos(scrollBar, ce::SB_CTL);
  switch (code) {
    case ce::SB_LINEUP:
    case ce::SB_PAGEUP:
      --pos;
      break;
    case ce::SB_LINEDOWN:
    case ce::SB_PAGEDOWN:
      ++pos;
      break;
    case ce::SB_THUMBPOSITION:
    case ce::SB_THUMBTRACK:
      pos = position;
      break;
    default:
      return;
  }
  pos = ce::SetScrollPos(scrollBar, ce::SB_CTL, pos, ce::TRUE);
  ce::SetWindowPos(components, nullptr, 0, -pos, 0, 0, ce::SWP_NOSIZE | ce::SWP_NOZORDER | ce::SWP_NOACTIVATE);
}
