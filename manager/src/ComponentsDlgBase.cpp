/*
 * Wires the component table's flags to the dialog's check boxes. The constructor registers the OS
 * configuration group and the HMI group with their items. Clicks are routed by box kind, and
 * DoDataExchange copies between the flags and the boxes in either direction. Drag messages skip
 * the dialog and go to the page.
 */
#include "ComponentsDlgBase.h"

#include "Page.h"

CComponentsDlgBase::CComponentsDlgBase(int templateId) : ce::Dialog(templateId) {
  // Each group is added before its items, since AddItem joins the group added last. Every listed
  // id must be in the table, because FindBox's result is dereferenced.
  AddGroup(box::kOsConfigurationGroup, OsConfigurationGroupState());
  for (int id : {box::kAutorun, box::kDisplay, box::kFonts, box::kGeneral, box::kLocale, box::kNetworkAdapters,
                 box::kPrinters, box::kSerialPort, box::kTime})
    AddItem(id, *FindBox(id)->flag);
  AddGroup(box::kHmiGroup, HmiGroupState());
  AddItem(box::kHmi, *FindBox(box::kHmi)->flag);
  AddItem(box::kHmiProjects, *FindBox(box::kHmiProjects)->flag);
}

bool CComponentsDlgBase::OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) {
  if (IsDragMessage(message)) {
    // The dialog sits in the page's clipping window; the page hands them on to the main window.
    const ce::HWND page = ce::GetParent(ce::GetParent(Handle()));
    if (page == nullptr) return false;
    ce::SendMessageW(page, message, wParam, lParam);
    return true;
  }
  return OnDialogMessage(message, wParam, lParam, result);
}

bool CComponentsDlgBase::Flag(const std::wstring& name) const {
  const Entry* entry = FindFlag(name);
  // An unknown name reads as not ticked.
  return entry && *entry->flag;
}

void CComponentsDlgBase::DoDataExchange(bool save, int boxId) {
  for (const auto& entry : Table()) {
    // A boxId of -1 (the default) takes every entry and every group.
    if (boxId >= 0 && entry.boxId != boxId) continue;
    if (save) *entry.flag = ce::IsDlgButtonChecked(Handle(), entry.boxId) == ce::BST_CHECKED;
    else ce::CheckDlgButton(Handle(), entry.boxId, *entry.flag ? ce::BST_CHECKED : ce::BST_UNCHECKED);
  }
  for (const auto& group : Groups()) {
    if (boxId >= 0 && group.id != boxId) continue;
    // Group boxes are three-state, so their raw value 0, 1 or 2 is stored.
    if (save) *group.state = static_cast<int>(ce::IsDlgButtonChecked(Handle(), group.id));
    else ce::CheckDlgButton(Handle(), group.id, static_cast<ce::UINT>(*group.state));
  }
}

void CComponentsDlgBase::SetComponentTicked(const std::wstring& name, bool ticked) {
  const Entry* entry = FindFlag(name);
  if (entry == nullptr) return;
  *entry->flag = ticked;
  // Grouped boxes go through RefreshItem so that the group box shows the new mixed or uniform
  // state too.
  if (entry->grouped) RefreshItem(entry->boxId);
  else DoDataExchange(false, entry->boxId);
}

void CComponentsDlgBase::EnableComponent(const std::wstring& name, bool enable) {
  const Entry* entry = FindFlag(name);
  if (entry == nullptr) return;
  if (entry->grouped) {
    if (enable) EnableItem(entry->boxId);
    else DisableItem(entry->boxId);
  } else {
    // Plain boxes have no group box to update.
    ce::EnableWindow(Item(entry->boxId), enable ? ce::TRUE : ce::FALSE);
  }
}

void CComponentsDlgBase::EnableComponentBoxes(bool enable) {
  for (const auto& entry : Table()) EnableComponent(entry.name, enable);
}

void CComponentsDlgBase::ForceOsConfigurationGroup() {
  // A mixed group whose value is true is unticked by the first click (state 0), so a second click
  // is needed to tick it. A disabled unticked item can leave the group mixed.
  if (OsConfigurationGroupState() != 1) {
    OnGroupClicked(box::kOsConfigurationGroup);
    if (OsConfigurationGroupState() == 0) OnGroupClicked(box::kOsConfigurationGroup);
  }
}

bool CComponentsDlgBase::OnBoxClicked(int id) {
  if (IsGroup(id)) {
    OnGroupClicked(id);
  } else if (IsItem(id)) {
    OnItemClicked(id);
  } else if (id == box::kOsImage) {
    DoDataExchange(true, id);
    // Ticking the OS image also ticks the whole OS configuration group; unticking it changes
    // nothing else.
    if (Flag(L"WinCEOSImage")) ForceOsConfigurationGroup();
  } else if (FindBox(id) != nullptr) {
    DoDataExchange(true, id);
  } else {
    return false;
  }
  return true;
}

void CComponentsDlgBase::InitBoxes() {
  // The HMI group, Tessaryn and Codesys boxes carry brand names set at run time rather than fixed
  // labels.
  for (int id : {box::kHmiGroup, box::kTessaryn, box::kCodesys}) ce::SetDlgItemTextW(Handle(), id, BoxLabel(id).c_str());
  DoDataExchange(false);
}
