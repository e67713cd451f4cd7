#include "CommandLine.h"

#include "OrvaUtils/CommandLine.h"
#include "OrvaUtils/StringUtils.h"
#include "ce/ce.h"

CommandLine::CommandLine() {
  const wchar_t* line = ce::GetCommandLineW();
  Parse(line ? line : L"");
}

CommandLine::CommandLine(const std::wstring& arguments) { Parse(arguments); }

bool CommandLine::IsRepositoryArgument(const std::wstring& argument) {
  return argument.size() >= 4 && OrvaUtils::EqualsNoCase(argument.substr(argument.size() - 4), L".vrp");
}

void CommandLine::Parse(const std::wstring& arguments) {
  // An empty line would split the program's own name instead: nothing to read then.
  if (arguments.find_first_not_of(L" \t") == std::wstring::npos) return;
  // The platform hands over only the arguments; the splitter takes its first token as a program
  // name, so give it one that is not an argument.
  const std::wstring line = L"\"\" " + arguments;
  int count = 0;
  wchar_t** block = SplitCommandLine(line.c_str(), &count);
  if (block == nullptr) return;
  for (int i = 1; i < count; ++i) {
    const std::wstring argument = block[i];
    if (IsRepositoryArgument(argument)) repositoryPath = argument;
    else if (argument == L"-wait") wait = true;
    else if (argument == L"-continueWinCeOs17Downgrade") continueDowngrade = true;
  }
  FreeCommandLine(block);
}
