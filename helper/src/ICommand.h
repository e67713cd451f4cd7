// One command of a USB configuration file.
#pragma once

#include "ce/types.h"

class ICommand {
 public:
  virtual ~ICommand() = default;
  // The interface's second operation, kept in its place for the commands' shape: nothing calls it,
  // and every command answers 0.
  virtual int Reserved() const = 0;
  // Runs the command. A wait inside it ends early when cancel (an event) is set.
  virtual void Execute(ce::HANDLE cancel) = 0;
};
