// The components dialog of the backup and restore pages: the check boxes of the component table,
// the two groups over their items, the flags kept in step with the boxes, and the drag messages
// handed on to the page that holds it.
#pragma once

#include <string>

#include "CheckboxGroupUtility.h"
#include "ComponentsDlgCommon.h"
#include "DialogUtility.h"
#include "ce/ce.h"

class CComponentsDlgBase : public ce::Dialog,
                           public DialogUtility,
                           public CheckboxGroupUtility,
                           public ComponentsDlgCommon {
 public:
  explicit CComponentsDlgBase(int templateId);

  bool Flag(const std::wstring& name) const;
  // Ticks or unticks a component's box (grouped boxes through their group).
  void SetComponentTicked(const std::wstring& name, bool ticked);
  void EnableComponent(const std::wstring& name, bool enable);
  // Loads the flags into the boxes (save false) or reads the boxes into the flags (save true).
  void DoDataExchange(bool save, int boxId = -1);

 protected:
  ce::HWND OwnerWindow() const override { return Handle(); }
  ce::HWND CheckboxWindow() const override { return Handle(); }
  // Every component's box, the groups' included.
  void EnableComponentBoxes(bool enable);
  // Ticks the whole OS configuration group unless it is ticked already.
  void ForceOsConfigurationGroup();
  // A click on a box of the table: groups, items, the OS image (which ticks the OS configuration
  // with it) and the plain boxes. False for an id outside the table.
  bool OnBoxClicked(int id);
  // The brand labels and the flags into the boxes.
  void InitBoxes();
  // Every message but the drag messages, which the dialog has handed on already.
  virtual bool OnDialogMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) = 0;

 private:
  bool OnMessage(ce::UINT message, ce::WPARAM wParam, ce::LPARAM lParam, ce::INT_PTR& result) final;
};
