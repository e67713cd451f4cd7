// panel run DIR IMAGE [ARGS]: a panel program in the foreground, its exit code passed on.
#include <signal.h>

#include <stdexcept>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {

int Run(const Args& args) {
  if (args.size() < 2) throw std::runtime_error("usage: panel run DIR IMAGE [ARGS]");
  UsePanel(args[0]);
  std::wstring image = Widen(args[1]);
  std::wstring commandLine;
  for (std::size_t i = 2; i < args.size(); ++i) {
    std::wstring arg = Widen(args[i]);
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += arg.find(L' ') != std::wstring::npos ? L"\"" + arg + L"\"" : arg;
  }
  // Ctrl-C belongs to the program in the foreground; this tool waits for it to end.
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  int code = ce::RunPanelProgram(image, commandLine);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  return code;
}

}  // namespace panel
