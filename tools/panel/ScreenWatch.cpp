// panel screen DIR watch | follow: the panel's screen live on this terminal, keys passed on to the
// program that shows it. A restore that goes on after a reboot (the helper starts Vestrum again) is
// followed through its reboots; any other reboot, a shutdown or Ctrl-] ends the watch.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <fstream>
#include <iterator>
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

bool IsVestrum(const std::wstring& image) {
  const std::size_t slash = image.find_last_of(L'\\');
  std::wstring name = slash == std::wstring::npos ? image : image.substr(slash + 1);
  std::transform(name.begin(), name.end(), name.begin(), [](wchar_t c) { return std::towlower(c); });
  return name == L"vestrum.exe";
}

std::string HostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

// After the keeper went: a boot started (a reboot), or nothing comes (a shutdown).
bool Rebooted(const std::string& dir) {
  for (int i = 0; i < 20; ++i) {
    if (ce::PanelBooting() || ::access((dir + "/run/display/sock").c_str(), F_OK) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int Watch(const std::string& dir, bool follow) {
  UsePanel(dir);
  if (follow && !RestoreGoesOn(ce::PanelBooting())) return 0;
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("the screen is watched from a terminal");
  std::fprintf(stderr, "panel screen: the screen of %s; Ctrl-] detaches\n", dir.c_str());
  while (true) {
    if (!ce::WaitForPanelBoot(kBootWaitMs)) throw std::runtime_error("the panel's boot did not end in 120 s");
    // The screen is shown on the terminal's alternate screen, which it leaves as it was.
    PutCapabilities({"smcup"});
    const ce::ScreenWatchEnd end = ce::WatchPanelScreen(kDetachKey);
    PutTerminalBack();
    switch (end) {
      case ce::ScreenWatchEnd::NoTerminal:
        throw std::runtime_error("the screen is watched from a terminal");
      case ce::ScreenWatchEnd::NoScreen:
        if (ce::PanelBooting()) continue;
        throw std::runtime_error("the panel is not running (panel boot DIR starts it)");
      case ce::ScreenWatchEnd::Detached:
        std::fprintf(stderr, "\r\npanel screen: detached\n");
        return 0;
      case ce::ScreenWatchEnd::Interrupted:
        std::fprintf(stderr, "\r\npanel screen: interrupted\n");
        return 1;
      case ce::ScreenWatchEnd::Gone:
        break;
    }
    if (!Rebooted(dir)) {
      std::fprintf(stderr, "\r\npanel screen: the panel shut down\n");
      return 0;
    }
    if (!RestoreGoesOn(true)) {
      std::fprintf(stderr, "\r\npanel screen: panel rebooted\n");
      return 0;
    }
    std::fprintf(stderr, "\r\npanel screen: panel rebooted; the restore continues\n");
  }
}

}  // namespace

bool RestoreGoesOn(bool afterReboot) {
  if (!ce::WaitForPanelBoot(kBootWaitMs)) return false;
  auto vestrumRuns = [] {
    for (const auto& process : ce::ListPanelProcesses())
      if (IsVestrum(process.image)) return true;
    return false;
  };
  if (vestrumRuns()) return true;
  if (!afterReboot) return false;
  // The boot started the helper, which starts Vestrum when config.xml records a restore in progress.
  const std::string folder = ce::Panel::Current().Root() + "/fs/MMCMemory/Vestrum/";
  if (::access((folder + "VestrumHelper.exe").c_str(), F_OK) != 0 ||
      HostFile(folder + "config.xml").find("InProgress=\"1\"") == std::string::npos)
    return false;
  for (int i = 0; i < 600; ++i) {
    if (vestrumRuns()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

int ScreenWatch(const Args& args) {
  if (args.size() != 2 || (args[1] != "watch" && args[1] != "follow"))
    throw std::runtime_error("usage: panel screen DIR [watch | follow]");
  return Watch(args[0], args[1] == "follow");
}

}  // namespace panel
