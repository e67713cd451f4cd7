/*
 * Keeps check-box groups in step with flags owned elsewhere: each group holds a pointer to an int
 * state, and each item holds a pointer to a bool flag. A click changes the flags first, then
 * recomputes the group state, then redraws the boxes. AddItem attaches to the group added last, so
 * each group's items must follow its AddGroup call. The Find methods return references into
 * groups_, and a later AddGroup can move them.
 */
#include "CheckboxGroupUtility.h"

#include "repository/Exceptions.h"

namespace {
[[noreturn]] void UnknownBox() { throw repository::Exception(L"Gui error on update checkbox"); }
}  // namespace

// value starts as state == 1, so the first click on a group that shows all ticked unticks its
// items.
void CheckboxGroupUtility::AddGroup(int groupId, int& state) { groups_.push_back(Group{groupId, &state, state == 1, {}}); }

void CheckboxGroupUtility::AddItem(int itemId, bool& flag) {
  if (groups_.empty()) UnknownBox();
  groups_.back().items.push_back(GroupItem{itemId, &flag, true});
}

void CheckboxGroupUtility::OnGroupClicked(int groupId) {
  Group& group = FindGroup(groupId);
  // value is inverted before the items take it. For example, a mixed group whose value is false
  // ticks every enabled item.
  group.value = !group.value;
  for (auto& item : group.items) {
    // Disabled items keep their flag, so the group can stay mixed (2) after a click.
    if (!item.enabled) continue;
    *item.flag = group.value;
    ShowItem(item);
  }
  ComputeGroupState(group);
  ShowGroup(group);
}

void CheckboxGroupUtility::OnItemClicked(int itemId) {
  Group& group = FindItemGroup(itemId);
  GroupItem& item = FindItem(itemId);
  *item.flag = !*item.flag;
  ComputeGroupState(group);
  ShowGroup(group);
  ShowItem(item);
}

void CheckboxGroupUtility::RefreshItem(int itemId) {
  Group& group = FindItemGroup(itemId);
  ComputeGroupState(group);
  ShowGroup(group);
  ShowItem(FindItem(itemId));
}

void CheckboxGroupUtility::DisableItem(int itemId) {
  Group& group = FindItemGroup(itemId);
  GroupItem& item = FindItem(itemId);
  item.enabled = false;
  ce::EnableWindow(ce::GetDlgItem(CheckboxWindow(), itemId), ce::FALSE);
  bool anyEnabled = false;
  for (const auto& i : group.items) anyEnabled = anyEnabled || i.enabled;
  // The group box is disabled only once every one of its items is disabled; EnableItem enables it
  // again unconditionally.
  if (!anyEnabled) ce::EnableWindow(ce::GetDlgItem(CheckboxWindow(), group.id), ce::FALSE);
}

void CheckboxGroupUtility::EnableItem(int itemId) {
  Group& group = FindItemGroup(itemId);
  FindItem(itemId).enabled = true;
  ce::EnableWindow(ce::GetDlgItem(CheckboxWindow(), itemId), ce::TRUE);
  ce::EnableWindow(ce::GetDlgItem(CheckboxWindow(), group.id), ce::TRUE);
}

// An empty group leaves its state and value untouched. For example, items [true, false, true]
// start at 1 from the first item and end at 2 when the second differs.
void CheckboxGroupUtility::ComputeGroupState(Group& group) {
  if (group.items.empty()) return;
  const bool first = *group.items.front().flag;
  int state = first ? 1 : 0;
  for (const auto& item : group.items)
    if (*item.flag != first) state = 2;
  *group.state = state;
  // In the mixed state value is kept, so the next group click flips relative to the last uniform
  // state.
  if (state != 2) group.value = state == 1;
}

CheckboxGroupUtility::Group& CheckboxGroupUtility::FindGroup(int groupId) {
  for (auto& group : groups_)
    if (group.id == groupId) return group;
  // UnknownBox never returns, so no value is needed after it.
  UnknownBox();
}

CheckboxGroupUtility::GroupItem& CheckboxGroupUtility::FindItem(int itemId) {
  for (auto& group : groups_)
    for (auto& item : group.items)
      if (item.id == itemId) return item;
  UnknownBox();
}

// The first group that holds the id wins when ids repeat.
CheckboxGroupUtility::Group& CheckboxGroupUtility::FindItemGroup(int itemId) {
  for (auto& group : groups_)
    for (auto& item : group.items)
      if (item.id == itemId) return group;
  UnknownBox();
}

bool CheckboxGroupUtility::IsGroup(int id) const {
  for (const auto& group : groups_)
    if (group.id == id) return true;
  return false;
}

bool CheckboxGroupUtility::IsItem(int id) const {
  for (const auto& group : groups_)
    for (const auto& item : group.items)
      if (item.id == id) return true;
  return false;
}

void CheckboxGroupUtility::ShowGroup(const Group& group) {
  // The states 0, 1 and 2 are used directly as BST_UNCHECKED, BST_CHECKED and BST_INDETERMINATE.
  ce::CheckDlgButton(CheckboxWindow(), group.id, static_cast<ce::UINT>(*group.state));
}

void CheckboxGroupUtility::ShowItem(const GroupItem& item) {
  ce::CheckDlgButton(CheckboxWindow(), item.id, *item.flag ? ce::BST_CHECKED : ce::BST_UNCHECKED);
}
