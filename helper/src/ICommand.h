// One command of a USB configuration file.
#pragma once

#include "ce/types.h"

class ICommand {
 public:
  virtual ~ICommand() = default;
  // Runs the command. A wait inside it ends early when cancel (an event) is set.
  virtual void Execute(ce::HANDLE cancel) = 0;
};
