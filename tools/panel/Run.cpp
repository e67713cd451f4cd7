// panel run DIR IMAGE [ARGS]: a panel program in the foreground, its exit code passed on.
//
// This tool owns the terminal while the program runs: it keeps the terminal's modes and puts them
// back when the program has gone, whatever ended it (a reboot, a shutdown from another terminal, a
// crash), and says in one line why the program ended.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"

// After the layer's headers: curses defines TRUE and FALSE as macros.
#include <curses.h>
#include <term.h>

namespace panel {
namespace {

class TerminalModes {
 public:
  TerminalModes() {
    termios now{};
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &now) == 0) saved_ = now;
  }

  // Puts the modes back when the program left them changed (it ended before it could), and leaves
  // what a full-screen program switches on: mouse reports, the alternate screen, a hidden cursor.
  void Restore() {
    termios now{};
    if (!saved_ || ::tcgetattr(STDIN_FILENO, &now) != 0 || Same(now, *saved_)) return;
    ::tcsetattr(STDIN_FILENO, TCSADRAIN, &*saved_);
    if (!::isatty(STDOUT_FILENO)) return;
    std::fputs("\033[?1002l\033[?1006l\033[?1000l", stdout);
    int error = 0;
    if (::setupterm(nullptr, STDOUT_FILENO, &error) == OK) {
      for (const char* cap : {"sgr0", "rmkx", "cnorm", "rmcup"}) {
        char* text = ::tigetstr(const_cast<char*>(cap));
        if (text && text != reinterpret_cast<char*>(-1)) std::fputs(text, stdout);
      }
    }
    std::fputs("\r\n", stdout);
    std::fflush(stdout);
  }

 private:
  static bool Same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
  }
  std::optional<termios> saved_;
};

std::wstring FileName(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// The processes of an image that run now.
std::vector<ce::DWORD> InstancesOf(const std::wstring& name) {
  std::vector<ce::DWORD> out;
  for (const auto& process : ce::ListPanelProcesses())
    if (SameName(FileName(process.image), name)) out.push_back(process.pid);
  return out;
}

// A program that ended with an error while another of its image, already there when it started,
// still runs met its single instance: said so by name ("Vestrum is already running on this panel"),
// since the program itself leaves without a word. A copy the program started itself is no such one.
bool AnotherInstanceRuns(const std::wstring& name, const std::vector<ce::DWORD>& before) {
  for (const auto& instance : InstancesOf(name))
    if (std::find(before.begin(), before.end(), instance) != before.end()) return true;
  return false;
}

volatile sig_atomic_t gInterrupted = 0;

}  // namespace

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
  TerminalModes modes;
  // Ctrl-C belongs to the program in the foreground; this tool waits for it to end, and notes that
  // it came, to say why the program ended.
  struct sigaction noted {};
  noted.sa_handler = [](int) { gInterrupted = 1; };
  noted.sa_flags = SA_RESTART;
  sigemptyset(&noted.sa_mask);
  ::sigaction(SIGINT, &noted, nullptr);
  ::signal(SIGQUIT, SIG_IGN);
  const std::wstring name = FileName(image);
  const auto running = InstancesOf(name);
  const auto markBefore = ce::ReadRestoreMark();
  std::string ending;
  int code = ce::RunPanelProgram(image, commandLine, &ending);
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  modes.Restore();
  if (gInterrupted) ending = "interrupted by Ctrl-C (" + ending + ")";
  if (code != 0 && ending == "exit code " + std::to_string(code) && AnotherInstanceRuns(name, running)) {
    std::wstring program = name;
    if (program.size() > 4 && SameName(program.substr(program.size() - 4), L".exe")) program.resize(program.size() - 4);
    ending = Narrow(program) + " is already running on this panel (" + ending + ")";
  }
  // How the restore this program marked stands: it goes on where this terminal does not show it (in
  // the Vestrum the boot's helper starts, or in a copy this program started), or it ended.
  const auto mark = ce::ReadRestoreMark();
  if (mark && (!markBefore || markBefore->serial != mark->serial)) {
    if (mark->state != ce::ext::RESTORE_MARK_GOES_ON)
      ending += "; " + SayRestoreMark(*mark, args[0]);
    else if (ending == "panel rebooted" || code == 0)
      ending += "; the restore continues on the panel's screen (panel screen " + args[0] + " watch)";
  }
  std::fprintf(stderr, "panel run: %s: %s\n", Narrow(name).c_str(), ending.c_str());
  return code;
}

}  // namespace panel
