// panel usb-login DIR set USER: the login a USB configuration file may use on the panel. The
// password comes from standard input (one line; its line end is dropped); the stick's "Vestrum.xml"
// carries it as the hexadecimal text of its UTF-8 bytes. Only a salted hash of it is stored.
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "UsbLoginStore.h"

namespace panel {
namespace {

// One line from standard input; typed on a terminal, it is not echoed.
std::string ReadPassword() {
  termios saved{};
  const bool terminal = ::isatty(0) && ::tcgetattr(0, &saved) == 0;
  if (terminal) {
    std::fputs("password: ", stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(0, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(std::cin, password);
  if (terminal) {
    ::tcsetattr(0, TCSANOW, &saved);
    std::fputs("\n", stderr);
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

}  // namespace

int UsbLogin(const Args& args) {
  if (args.size() != 3 || args[1] != "set") throw std::runtime_error("usage: panel usb-login DIR set USER (password on standard input)");
  UsePanel(args[0]);
  const std::wstring user = Widen(args[2]);
  if (user.empty()) throw std::runtime_error("the user name is empty");
  const std::string password = ReadPassword();
  if (password.empty()) throw std::runtime_error("no password on standard input");
  Widen(password);  // UTF-8 text, as a technician types it

  UsbLoginStore store;
  const std::wstring path = UsbLoginStore::DefaultPath();
  try {
    store.Load(path);
    store.Set(user, std::vector<std::uint8_t>(password.begin(), password.end()));
    store.Save(path);
  } catch (const OrvaUtils::Exception& e) {
    throw std::runtime_error(Narrow(e.GetMessage()));
  }
  std::printf("usb login of %s set\n", args[2].c_str());
  return 0;
}

}  // namespace panel
