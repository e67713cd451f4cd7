// panel: creates and drives emulated panels on this host.
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "Commands.h"

namespace {

// This usage text goes to stderr with exit code 2 when no command is given, and to stdout with
// exit code 0 for -h, --help or help.
const char* kUsage =
    "usage: panel <command> DIR [arguments]\n"
    "  create DIR [--demo | --demo=bridge | --vestrum] [--image CODE.N[:BUILD]]\n"
    "                             make a factory-fresh panel in an empty folder of this user's own\n"
    "                             (one no other user owns, may write in or replace); --demo fills\n"
    "                             it with settings, runtimes, projects and Vestrum, --demo=bridge\n"
    "                             the same with an older remote-access runtime whose virtual\n"
    "                             adapter is bridged, --vestrum installs only Vestrum and its\n"
    "                             helper; --image chooses the OS image it runs (4613027C.14:42\n"
    "                             when not given)\n"
    "  boot DIR                   end every panel process, boot: Launch entries of HKLM\\init\n"
    "  shutdown DIR               end every panel process\n"
    "  run DIR IMAGE [ARGS]       run a panel program in the foreground, passing its exit code on\n"
    "  ps DIR                     list the panel processes\n"
    "  net DIR                    list the network adapters of NDIS and of the IP helper\n"
    "  input DIR touch X Y | activity | idle   touch the screen, signal user activity or idleness\n"
    "  attach DIR VOLUME HOSTDIR  attach an external volume to a host folder\n"
    "  detach DIR VOLUME          detach it again\n"
    "  emmc DIR add N | show      advance or show the eMMC write counter\n"
    "  clock DIR manual | real | advance MS | show   run the panel on a clock that stands still until advanced\n"
    "  screen DIR                 the cursor and the top-level windows the screen holds\n"
    "  screen DIR watch           the panel's screen live on this terminal, keys passed on to the\n"
    "                             program that shows it (one with no terminal of its own: started\n"
    "                             by the boot or by another program); through the reboots of a\n"
    "                             restore that goes on, until another reboot, a shutdown or Ctrl-]\n"
    "  screen DIR follow          the same while a restore goes on by itself (its mark says so),\n"
    "                             ending when it ends, with how it ended and what to do next; a\n"
    "                             restore that waits for the technician says what it waits for\n"
    "  reg DIR export [KEY]       print the registry (or one key, HKLM\\... or HKEY_LOCAL_MACHINE\\...)\n"
    "                             as .reg text\n"
    "  reg DIR import FILE        write a .reg file (UTF-16LE or UTF-8) into the registry\n"
    "  usb-login DIR set USER     the login a USB stick's Vestrum.xml may use (password on stdin)\n"
    "  image DIR make FOLDER CODE.N[:BUILD] [--nkbin]\n"
    "                             write image files (eboot.nb0 and nk.nb0, or nk.bin) into a panel folder\n"
    "  image DIR show             print the identity of the images in the NAND\n"
    "  image DIR write HOSTFOLDER the service write of a panel that does not start: eboot.nb0 and/or\n"
    "                             nk.nb0 of a host folder into the NAND (the panel shut down)\n";

}  // namespace

// Exit codes are 2 for a missing or unknown command, 1 for any std::exception a command throws,
// and otherwise whatever the command returns.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  // Args holds everything after the command word, so for "panel run DIR IMAGE" args[0] is DIR and
  // args[1] is IMAGE. Each command relies on this when it calls UsePanel(args[0]).
  panel::Args args(argv + 2, argv + argc);
  // Maps each command word to its handler, and every handler takes the same Args. Lookup is by
  // exact, case-sensitive word, so "Run" is unknown.
  std::map<std::string, int (*)(const panel::Args&)> commands = {
      {"create", panel::Create},
      {"boot", panel::Boot},
      {"shutdown", panel::Shutdown},
      {"run", panel::Run},
      {"ps", panel::Ps},
      {"net", panel::Net},
      {"input", panel::Input},
      {"attach", panel::Attach},
      {"detach", panel::Detach},
      {"emmc", panel::Emmc},
      {"clock", panel::Clock},
      {"screen", panel::Screen},
      {"reg", panel::Reg},
      {"usb-login", panel::UsbLogin},
      {"image", panel::Image},
  };
  // The help words are not in the map, so they are checked only once the lookup has failed.
  auto it = commands.find(command);
  if (it == commands.end()) {
    if (command == "-h" || command == "--help" || command == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An unknown command, for example "panel start", prints this line to stderr and returns 2
    // without running anything.
    std::fprintf(stderr, "panel: unknown command \"%s\" (panel --help lists them)\n", command.c_str());
    return 2;
  }
  // Handlers report failures by throwing, usually std::runtime_error. The message is printed after
  // the command word, as in "panel reg: unknown root ...", and the tool exits with 1. Exceptions
  // not derived from std::exception are not caught here.
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel %s: %s\n", command.c_str(), e.what());
    return 1;
  }
}
