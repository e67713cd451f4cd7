// panel: creates and drives emulated panels on this host.
#include <cstdio>
#include <exception>
#include <map>
#include <string>

#include "Commands.h"

namespace {

const char* kUsage =
    "usage: panel <command> DIR [arguments]\n"
    "  create DIR [--demo | --demo=bridge | --vestrum]   make a factory-fresh panel in an empty\n"
    "                             folder; --demo fills it with settings, runtimes, projects and\n"
    "                             Vestrum, --demo=bridge the same with an older remote-access\n"
    "                             runtime whose virtual adapter is bridged, --vestrum installs\n"
    "                             only Vestrum\n"
    "  boot DIR                   end every panel process, boot: Launch entries of HKLM\\init\n"
    "  shutdown DIR               end every panel process\n"
    "  run DIR IMAGE [ARGS]       run a panel program in the foreground, passing its exit code on\n"
    "  ps DIR                     list the panel processes\n"
    "  net DIR                    list the network adapters of NDIS and of the IP helper\n"
    "  input DIR touch X Y | activity | idle   touch the screen, signal user activity or idleness\n"
    "  attach DIR VOLUME HOSTDIR  attach an external volume to a host folder\n"
    "  detach DIR VOLUME          detach it again\n"
    "  emmc DIR add N | show      advance or show the eMMC write counter\n"
    "  reg DIR export [KEY]       print the registry (or one key) as .reg text\n"
    "  reg DIR import FILE        write a .reg file (UTF-16LE or UTF-8) into the registry\n"
    "  usb-login DIR set USER     the login a USB stick's Vestrum.xml may use (password on stdin)\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  panel::Args args(argv + 2, argv + argc);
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
      {"reg", panel::Reg},
      {"usb-login", panel::UsbLogin},
  };
  auto it = commands.find(command);
  if (it == commands.end()) {
    if (command == "-h" || command == "--help" || command == "help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "panel: unknown command \"%s\" (panel --help lists them)\n", command.c_str());
    return 2;
  }
  try {
    return it->second(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "panel %s: %s\n", command.c_str(), e.what());
    return 1;
  }
}
