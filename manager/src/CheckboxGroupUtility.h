// Check-box groups: a three-state group box over the boxes of its items. The group box shows 1 when
// every item is ticked, 0 when none is, 2 when they differ; clicking it sets every enabled item.
#pragma once

#include <vector>

#include "ce/ce.h"

class CheckboxGroupUtility {
 public:
  struct GroupItem {
    int id;
    bool* flag;
    bool enabled = true;
  };
  struct Group {
    int id;
    int* state;  // 0 none ticked, 1 all ticked, 2 mixed
    bool value;  // what a click on the group box sets the items to, inverted
    std::vector<GroupItem> items;
  };

  virtual ~CheckboxGroupUtility() = default;

  void AddGroup(int groupId, int& state);
  // To the group added last.
  void AddItem(int itemId, bool& flag);

  void OnGroupClicked(int groupId);
  void OnItemClicked(int itemId);
  // Shows the item's flag in its box and the group's state in the group box.
  void RefreshItem(int itemId);
  void DisableItem(int itemId);
  void EnableItem(int itemId);
  void ComputeGroupState(Group& group);

  // repository::Exception "Gui error on update checkbox" for an id that is no group or item.
  Group& FindGroup(int groupId);
  GroupItem& FindItem(int itemId);
  Group& FindItemGroup(int itemId);
  bool IsGroup(int id) const;
  bool IsItem(int id) const;
  const std::vector<Group>& Groups() const { return groups_; }

 protected:
  virtual ce::HWND CheckboxWindow() const = 0;

 private:
  void ShowGroup(const Group& group);
  void ShowItem(const GroupItem& item);
  std::vector<Group> groups_;
};
