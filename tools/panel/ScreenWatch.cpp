// panel screen DIR watch | follow: the panel's screen live on this terminal, keys passed on to the
// program that shows it. A restore whose mark says that it goes on after a reboot (the helper starts
// Vestrum again) is followed through its reboots; any other reboot, a shutdown or Ctrl-] ends the
// watch. `follow` watches only while such a restore goes on, and ends when it does, saying how.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "Commands.h"
#include "ce/ce.h"
#include "panel/control.h"

// After the layer's headers: curses defines TRUE and FALSE as macros.
#include <curses.h>
#include <term.h>

namespace panel {
namespace {

constexpr char kDetachKey = 0x1D;  // Ctrl-]
constexpr unsigned kBootWaitMs = 120000;

// What a program that drew full-screen may have left on: mouse reports, attributes, keypad mode, a
// hidden cursor, the alternate screen (a reboot can end the program before it put them back).
void PutCapabilities(std::initializer_list<const char*> caps) {
  int error = 0;
  if (::setupterm(nullptr, STDOUT_FILENO, &error) == OK) {
    for (const char* cap : caps) {
      char* text = ::tigetstr(const_cast<char*>(cap));
      if (text && text != reinterpret_cast<char*>(-1)) std::fputs(text, stdout);
    }
    ::del_curterm(cur_term);
  }
  std::fflush(stdout);
}

void PutTerminalBack() {
  std::fputs("\033[?1002l\033[?1006l\033[?1000l", stdout);
  PutCapabilities({"sgr0", "rmkx", "cnorm", "rmcup"});
}

// The keeper went or the program left: a boot began since `boots` was read (a reboot), or none
// comes (a shutdown). The boot that ends the keeper has begun before it ends it.
bool Rebooted(std::uint64_t boots) {
  for (int i = 0; i < 20; ++i) {
    if (ce::PanelBooting() || ce::BootsBegun() != boots) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::uint64_t SerialOf(const std::optional<ce::RestoreMark>& mark) { return mark ? mark->serial : 0; }

void Say(const std::string& line) { std::fprintf(stderr, "\r\npanel screen: %s\n", line.c_str()); }

int Watch(const std::string& dir, bool follow) {
  UsePanel(dir);
  if (follow) {
    if (!ce::WaitForPanelBoot(kBootWaitMs)) throw std::runtime_error("the panel's boot did not end in 120 s");
    const auto mark = ce::ReadRestoreMark();
    if (!mark || mark->state != ce::ext::RESTORE_MARK_GOES_ON) {
      // Nothing to show; a restore that waits for the technician says what it waits for.
      if (mark && RestoreWaits(*mark)) std::fprintf(stderr, "panel screen: %s\n", SayRestoreMark(*mark, dir).c_str());
      return 0;
    }
  }
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("the screen is watched from a terminal");
  std::fprintf(stderr, "panel screen: the screen of %s; Ctrl-] detaches\n", dir.c_str());
  // A mark set since this watch began is this restore's end; in `follow`, one set since the
  // program on the screen took it.
  std::uint64_t seen = SerialOf(ce::ReadRestoreMark());
  while (true) {
    if (!ce::WaitForPanelBoot(kBootWaitMs)) throw std::runtime_error("the panel's boot did not end in 120 s");
    const std::uint64_t boots = ce::BootsBegun();
    // The screen is shown on the terminal's alternate screen, which it leaves as it was.
    PutCapabilities({"smcup"});
    const ce::ScreenWatchEnd end = ce::WatchPanelScreen(kDetachKey, follow);
    PutTerminalBack();
    switch (end) {
      case ce::ScreenWatchEnd::NoTerminal:
        throw std::runtime_error("the screen is watched from a terminal");
      case ce::ScreenWatchEnd::Foreign:
        throw std::runtime_error("the panel's screen is kept by another user than the panel's own: not watched");
      case ce::ScreenWatchEnd::NoScreen:
        if (ce::PanelBooting()) continue;
        throw std::runtime_error("the panel has no screen now: the panel is not running, or its screen's keeper is "
                                 "gone (panel boot DIR starts it)");
      case ce::ScreenWatchEnd::Detached:
        Say("detached");
        return 0;
      case ce::ScreenWatchEnd::Interrupted:
        Say("interrupted");
        return 1;
      case ce::ScreenWatchEnd::Gone:
      case ce::ScreenWatchEnd::ProgramLeft:
        break;
    }
    const bool rebooted = Rebooted(boots);
    if (rebooted && !ce::WaitForPanelBoot(kBootWaitMs))
      throw std::runtime_error("the panel's boot did not end in 120 s");
    const auto mark = ce::ReadRestoreMark();
    const bool marked = SerialOf(mark) != seen;
    if (rebooted && mark && mark->state == ce::ext::RESTORE_MARK_GOES_ON) {
      Say("panel rebooted; the restore continues");
      seen = SerialOf(mark);
      continue;
    }
    if (end == ce::ScreenWatchEnd::ProgramLeft && !rebooted) {
      // Handed to another copy (the mark set since): that one takes the screen.
      if (marked && mark->state == ce::ext::RESTORE_MARK_GOES_ON) {
        seen = SerialOf(mark);
        continue;
      }
      std::string line = "the program on the panel's screen ended";
      if (marked) line += "; " + SayRestoreMark(*mark, dir);
      else if (mark && mark->state == ce::ext::RESTORE_MARK_GOES_ON)
        line += " before the restore did: it goes on at the panel's next boot (panel boot " + dir + ")";
      Say(line);
      return 0;
    }
    std::string line = rebooted ? "panel rebooted" : "the panel shut down";
    if (marked && mark->state != ce::ext::RESTORE_MARK_GOES_ON) line += "; " + SayRestoreMark(*mark, dir);
    Say(line);
    return 0;
  }
}

}  // namespace

bool RestoreWaits(const ce::RestoreMark& mark) {
  return mark.state == ce::ext::RESTORE_MARK_WAITS_REBOOT || mark.state == ce::ext::RESTORE_MARK_WAITS_PROGRAM;
}

std::string SayRestoreMark(const ce::RestoreMark& mark, const std::string& dir) {
  std::string line = Narrow(mark.text);
  if (mark.state == ce::ext::RESTORE_MARK_WAITS_REBOOT) line += " (panel boot " + dir + ")";
  if (mark.state == ce::ext::RESTORE_MARK_WAITS_PROGRAM)
    line += " (panel run " + dir + " '" + Narrow(mark.program) + "')";
  return line;
}

int ScreenWatch(const Args& args) {
  if (args.size() != 2 || (args[1] != "watch" && args[1] != "follow"))
    throw std::runtime_error("usage: panel screen DIR [watch | follow]");
  return Watch(args[0], args[1] == "follow");
}

}  // namespace panel
