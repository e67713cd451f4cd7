// The manager's command line: a repository file, "-wait" and "-continueWinCeOs17Downgrade".
#pragma once

#include <string>

class CommandLine {
 public:
  // Parses the process command line.
  CommandLine();
  // Parses the given arguments (without the program name).
  explicit CommandLine(const std::wstring& arguments);

  // At least 4 characters, the last 4 equal to ".vrp" ignoring case.
  static bool IsRepositoryArgument(const std::wstring& argument);

  std::wstring repositoryPath;
  bool wait = false;
  bool continueDowngrade = false;

 private:
  void Parse(const std::wstring& arguments);
};
