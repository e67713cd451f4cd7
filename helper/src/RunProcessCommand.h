// "RunProcess": starts a panel program with arguments and, when asked, waits for it to end.
#pragma once

#include <string>

#include <tinyxml2.h>

#include "ICommand.h"

class RunProcessCommand : public ICommand {
 public:
  // From a "Command" element: "FilePath", "Arguments" and "WaitCompletion" ("0" or "1").
  // ConfigurationException (or the XML layer's exception for a missing attribute) when they are not
  // as required.
  void Parse(const tinyxml2::XMLElement& element);
  int Reserved() const override { return 0; }
  // The program starts through the panel's program map by its path (never as a command line of a
  // shell). The start, a start that failed, and the end with its exit code are logged.
  void Execute(ce::HANDLE cancel) override;

  const std::wstring& FilePath() const { return filePath_; }
  const std::wstring& Arguments() const { return arguments_; }
  bool Wait() const { return wait_; }

 private:
  std::wstring filePath_;
  std::wstring arguments_;
  bool wait_ = false;
};
