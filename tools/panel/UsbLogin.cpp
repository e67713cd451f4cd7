// panel usb-login DIR set USER: the login a USB configuration file may use on the panel. The
// password comes from standard input (one line; its line end is dropped); the stick's "Vestrum.xml"
// carries it as the hexadecimal text of its UTF-8 bytes. Only a salted hash of it is stored.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "UsbLoginStore.h"

namespace panel {

int UsbLogin(const Args& args) {
  if (args.size() != 3 || args[1] != "set") throw std::runtime_error("usage: panel usb-login DIR set USER (password on standard input)");
  UsePanel(args[0]);
  const std::wstring user = Widen(args[2]);
  if (user.empty()) throw std::runtime_error("the user name is empty");
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();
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
